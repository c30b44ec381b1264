export const LEVEL_TITLES = [
  { title: "新手", emoji: "🌱" },
  { title: "青禾", emoji: "🌿" },
  { title: "学徒", emoji: "📖" },
  { title: "匠人", emoji: "🔧" },
  { title: "精英", emoji: "💎" },
  { title: "高手", emoji: "⚔️" },
  { title: "大牛", emoji: "🏆" },
  { title: "大师", emoji: "🎓" },
  { title: "宗师", emoji: "🏛️" },
  { title: "传奇", emoji: "🌟" },
  { title: "大宗师", emoji: "👑" },
] as const;

export interface LevelInfo {
  level: number;
  title: string;
  currentExp: number;
  nextExp: number;
  progress: number;
}

// Shares of a title's span per sub-level, in percent; kept integral so that floor() is exact.
const SUB_LEVEL_PERCENT = [10, 15, 20, 25, 30];

export function levelFromExp(totalExp: number): LevelInfo {
  let level = 0;
  let remaining = totalExp;
  for (let t = 0; t < 10; t++) {
    const span = Math.floor((t + 1) ** 3 * 50);
    for (const percent of SUB_LEVEL_PERCENT) {
      const cost = Math.floor((span * percent) / 100);
      if (remaining < cost) {
        const progress = cost === 0 ? 100 : Math.min((remaining / cost) * 100, 100);
        return { level, title: LEVEL_TITLES[t].title, currentExp: remaining, nextExp: cost, progress };
      }
      remaining -= cost;
      level += 1;
    }
  }
  return { level: 50, title: LEVEL_TITLES[10].title, currentExp: 0, nextExp: 0, progress: 100 };
}
