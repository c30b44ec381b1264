/** The password rule: the message of the first rule broken, or null when the password passes. */
export function validatePassword(password: string): string | null {
  const chars = [...password];
  if (chars.length < 6) return "密码长度至少6位";
  if (chars.length > 20) return "密码长度不能超过20位";
  if (/^\d+$/.test(password)) {
    if (chars.every((c) => c === chars[0])) return "密码不能为重复的数字";
    const steps = chars.slice(1).map((c, i) => c.charCodeAt(0) - chars[i].charCodeAt(0));
    if (steps.every((d) => d === 1) || steps.every((d) => d === -1)) return "密码不能为连续的数字";
  }
  return null;
}

/** How the service reads the account text of a password sign-in. */
export function loginType(account: string): "email" | "phone" | "id" {
  if (account.includes("@")) return "email";
  if (/^1\d{10}$/.test(account)) return "phone";
  return "id";
}

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
