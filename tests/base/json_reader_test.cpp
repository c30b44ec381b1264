// Half a surrogate pair escaped alone: what JavaScript writes for a text cut by UTF-16 length.
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include "base/event_sink.hpp"

namespace ulmaro {
namespace {

using nlohmann::json;

const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kGrin = "\xF0\x9F\x98\x80";

TEST(LoneSurrogates, ReadAsReplacementWhereAskedAndRefusedElsewhere) {
  struct Case {
    std::string text;
    std::optional<json> replaced;  // nothing: refused in both modes
    bool strict_reads = false;     // the strict reader takes it too
  } cases[] = {
      {R"("\ud83d")", json(kReplacement)},
      {R"("\ude00")", json(kReplacement)},
      {R"("a\uD83Db")", json("a" + kReplacement + "b")},
      {R"("\ud83d\ud83d\ude00")", json(kReplacement + kGrin)},
      {R"("\ud83d\ude00\ude00")", json(kGrin + kReplacement)},
      {R"("\ud83d\n")", json(kReplacement + "\n")},
      {R"({"\ud83d":["x\udbff"]})", json{{kReplacement, json::array({"x" + kReplacement})}}},
      {R"("\ud83d\ude00")", json(kGrin), true},
      // An escaped backslash before "ud83d" is text, not an escape.
      {R"("\\ud83d")", json("\\ud83d"), true},
      {R"("\\\ud83d")", json("\\" + kReplacement)},
      // What stays broken stays refused.
      {R"("\ud83d)", std::nullopt},
      {R"("\ud83")", std::nullopt},
      {R"(\ud83d)", std::nullopt},
      {R"(["\ud83d"] x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto lenient = parse_json(c.text, nullptr, LoneSurrogates::Replace);
    auto strict = parse_json(c.text);
    if (c.replaced) {
      ASSERT_TRUE(lenient.ok()) << c.text << ": " << lenient.error();
      EXPECT_EQ(*lenient, *c.replaced) << c.text;
    } else {
      EXPECT_FALSE(lenient.ok()) << c.text;
    }
    EXPECT_EQ(strict.ok(), c.strict_reads) << c.text;
  }
}

TEST(LoneSurrogates, ReplacingKeepsOffsetsAndCopiesNothingWithoutThem) {
  EXPECT_FALSE(replace_lone_surrogates(R"({"a":"\u00e9\ud83d\ude00\\ud83d"})"));
  EXPECT_EQ(replace_lone_surrogates(R"(["\ud83d",1])"), std::optional<std::string>(R"(["\ufffd",1])"));
  // Members named twice are still listed once the text is rewritten.
  RepeatedMembers repeated;
  ASSERT_TRUE(parse_json(R"({"\ud83d":1,"\ud83d":2})", &repeated, LoneSurrogates::Replace).ok());
  EXPECT_EQ(repeated, RepeatedMembers{"/" + kReplacement});
}

// A sink that only takes values reads a gateway frame leniently; one that takes text gets it as sent.
TEST(LoneSurrogates, AFrameTextReachesEitherKindOfSink) {
  const std::string frame = R"({"event":"chat","payload":{"text":"cut \ud83d"}})";
  std::vector<json> values;
  EventSink by_value;
  by_value.emit = [&](std::string_view, const json& v) { values.push_back(v); };
  by_value.event_text("gateway:event", frame);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]["payload"]["text"], "cut " + kReplacement);

  std::vector<std::string> texts;
  EventSink by_text;
  by_text.emit_text = [&](std::string_view, std::string_view t) { texts.emplace_back(t); };
  by_text.event_text("gateway:event", frame);
  EXPECT_EQ(texts, std::vector<std::string>{frame});
}

}  // namespace
}  // namespace ulmaro
