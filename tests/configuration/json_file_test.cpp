// The pretty form every configuration file uses, checked against Python's json module, and the
// strict reader that decides whether a file may be rewritten.
#include "base/json_file.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/files.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"
#include "support/environment.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

namespace {

std::string python_pretty(const std::string& text) {
  auto r = run(
      {"/usr/bin/python3", "-c",
       "import json,sys\n"
       "v=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
       "sys.stdout.buffer.write(json.dumps(v,indent=2,sort_keys=True,ensure_ascii=False).encode('utf-8'))"},
      text);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

TEST(PrettyJson, MatchesPythonSortedTwoSpaceOutput) {
  const char* docs[] = {
      R"({"b":1,"a":[],"c":"é/\n"})",
      R"({"z":{"y":{},"x":[1,[2,[]],{"k":null}]},"Z":true,"~":false,"é":"中","":0,"a\u0000k":"\u0001\u001f\u007f\u2028"})",
      R"([])",
      R"({})",
      R"("only a string with \"quotes\" and \\ and \t tab")",
      R"({"big":18446744073709551615,"neg":-9223372036854775808,"n":[0,-1,42]})",
      R"({"emoji":"😀","mixed":["中文", "Ünïcödé", "/slash/"]})",
      R"(null)",
  };
  for (const char* d : docs) {
    SCOPED_TRACE(d);
    auto v = parse_json(d);
    EXPECT_TRUE(v) << v.error();
    if (!v) continue;
    auto ours = pretty_json(*v);
    EXPECT_TRUE(ours) << ours.error();
    if (ours) {
      EXPECT_EQ(*ours, python_pretty(d));
    }
  }
}

TEST(ParseJson, RefusesWhatIsNotExactlyOneShallowDocument) {
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  std::string ok_depth(kMaxJsonDepth, '[');
  ok_depth += std::string(kMaxJsonDepth, ']');
  // Brackets inside strings do not count towards the depth.
  std::string brackets_in_string = "{\"k\":\"" + std::string(1000, '[') + "\"}";
  struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"{", false}, {"{} {}", false}, {"{}x", false},   {"\xEF\xBB\xBF{}", false},  {"// c\n{}", false},
      {"", false},  {deep, false},    {ok_depth, true}, {brackets_in_string, true}, {" {\"a\":1}\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(parse_json(c.text)), c.ok) << c.text.substr(0, 40);
}

TEST(ParseJson, RefusesHugeAndMillionDeepDocumentsWithAReason) {
  // Neither is read to its end: the deep one stops at the limit, the long one before parsing.
  std::string million(1'000'000, '[');
  million += std::string(1'000'000, ']');
  auto deep = parse_json(million);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "document nested deeper than 128 levels");
  std::string huge(kMaxJsonBytes + 2, 'a');  // a string of exactly the limit's length between quotes
  huge.front() = huge.back() = '"';
  auto big = parse_json(huge);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "document larger than 67108864 bytes");
  // The parser's own text for a plain syntax error.
  EXPECT_NE(parse_json("{x").error().find("syntax error"), std::string::npos);
}

TEST(ParseJson, SaysWhereItStoppedInLinesAndCharacters) {
  // What a hand edit leaves that the gateway's JSON5 reader takes and ours refuses, and plain faults:
  // the place is the character the parser could not use, counted as an editor counts it.
  struct {
    std::string text;
    std::size_t line, column;
  } cases[] = {
      {"{\n  \"a\": 1,\n}", 3, 1},              // trailing comma in an object
      {"{\"a\": [1, 2,\n    ]}", 2, 5},         // and in a list
      {"{\n  // note\n  \"a\": 1\n}", 2, 3},    // a comment
      {"{\n  a: 1\n}", 2, 3},                   // a key without quotes
      {"{\"名字\": \"值\",}", 1, 12},           // characters before it, not bytes
      {"{\r\n  \"a\": 'x'\r\n}", 2, 8},         // a carriage return is a character of its line
      {"{\"a\": \"x\ny\"}", 1, 9},              // a line break inside a string
      {"{\"a\": 1} x", 1, 10},                  // text after the document
      {"{\n  \"a\": 1\n", 3, 1},                // cut short: the place after the last character
      {"{\n  \"a\": 1\n  \"bc\": 2\n}", 3, 3},  // a whole token out of place: where it starts
      {"[1 true]", 1, 4},
      {"", 1, 1},
      // A NUL byte is no end of the text: what follows it is not dropped unread.
      {std::string("{\"a\": 1}\0{\"b\": 2}", 16), 1, 9},
      {std::string("{\"a\": 1}\n\0", 10), 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonRefusal where;
    const bool read = bool(parse_json(c.text, nullptr, LoneSurrogates::Refuse, &where));
    EXPECT_FALSE(read);
    if (read) continue;
    EXPECT_EQ(where.kind, JsonRefusal::Syntax);
    EXPECT_EQ(std::pair(where.line, where.column), std::pair(c.line, c.column));
  }
  // Refusals of the whole document have no place; a later success clears an earlier refusal.
  JsonRefusal where;
  EXPECT_FALSE(parse_json("\xEF\xBB\xBF{}", nullptr, LoneSurrogates::Refuse, &where));
  EXPECT_EQ(where.kind, JsonRefusal::ByteOrderMark);
  EXPECT_FALSE(parse_json(std::string(kMaxJsonDepth + 1, '['), nullptr, LoneSurrogates::Refuse, &where));
  EXPECT_EQ(where.kind, JsonRefusal::TooDeep);
  EXPECT_EQ(where.line, 0u);
  EXPECT_FALSE(parse_json("[\n\"\\ud83d\" x]", nullptr, LoneSurrogates::Replace, &where));
  // Offsets hold after the rewrite.
  EXPECT_EQ(where.line, 2u);
  EXPECT_EQ(where.column, 10u);
  // The file reader keeps the place with the status.
  TempDir t;
  write_text(t / "c.json", "{\n  \"a\": 1,\n}");
  auto file = read_json_file(t / "c.json");
  EXPECT_EQ(file.status, JsonFile::NotJson);
  EXPECT_EQ(file.refusal.line, 3u);
  EXPECT_EQ(file.refusal.column, 1u);
}

TEST(ParseJson, ListsMembersGivenTwiceAndKeepsTheLast) {
  struct {
    const char* text;
    std::vector<std::string> repeated;
    const char* value;
  } cases[] = {
      {R"({"a":1,"b":2})", {}, R"({"a":1,"b":2})"},
      {R"({"a":1,"a":2})", {"/a"}, R"({"a":2})"},
      {R"({"req":{"method":"GET","url":"u","method":"POST"}})",
       {"/req/method"},
       R"({"req":{"method":"POST","url":"u"}})"},
      {R"({"models":[{"id":"x"},{"id":"y","id":"z"}]})",
       {"/models/1/id"},
       R"({"models":[{"id":"x"},{"id":"z"}]})"},
      {R"({"a/b":{"~":1,"~":2}})", {"/a~1b/~0"}, R"({"a/b":{"~":2}})"},
      // A repeated object replaces the first; its own members count afresh.
      {R"({"a":{"b":1},"a":{"b":2,"b":3}})", {"/a", "/a/b"}, R"({"a":{"b":3}})"},
      {R"([{"k":1},{"k":1}])", {}, R"([{"k":1},{"k":1}])"},
      {R"({"x":[[{"k":1,"k":2}]],"y":{"k":1}})", {"/x/0/0/k"}, R"({"x":[[{"k":2}]],"y":{"k":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RepeatedMembers repeated;
    auto v = parse_json(c.text, &repeated);
    EXPECT_TRUE(v) << v.error();
    if (!v) continue;
    EXPECT_EQ(repeated, c.repeated);
    EXPECT_EQ(*v, json::parse(c.value));
    // Without the list the value is the same.
    EXPECT_EQ(*parse_json(c.text), *v);
  }
  EXPECT_EQ(members_under({"/args/req/method", "/argsx/a", "/args", "/id"}, "/args"),
            RepeatedMembers{"/req/method"});
}

TEST(PrettyJson, FailsInsteadOfCrashingOnDeepOrNonUtf8Values) {
  json deep = json::array();
  json* p = &deep;
  for (int i = 0; i < 100000; ++i) p = &p->emplace_back(json::array());
  EXPECT_FALSE(pretty_json(deep));
  EXPECT_FALSE(pretty_json(json{{"k", "\xff"}}));
}

TEST(CompactJson, BinaryValuesPrintAsTheListOfTheirBytes) {
  using oj = nlohmann::ordered_json;
  auto bytes = [](std::vector<std::uint8_t> b) { return oj::binary(std::move(b)); };
  // Each document with binary values, and the same with plain lists of numbers in their place: both
  // must print alike, keys in their own order and invalid UTF-8 replaced as before.
  struct Case {
    oj with_binary, with_lists;
  } cases[] = {
      {bytes({}), oj::array()},
      {bytes({0, 1, 9, 10, 99, 100, 255}), oj::array({0, 1, 9, 10, 99, 100, 255})},
      {oj{{"z", 1}, {"body", bytes({104, 105})}, {"a", "\xff"}},
       oj{{"z", 1}, {"body", {104, 105}}, {"a", "\xff"}}},
      {oj::array({oj::array({bytes({7})}), oj{{"k\"", bytes({})}}, nullptr, 1.5}),
       oj::array({oj::array({oj::array({7})}), oj{{"k\"", oj::array()}}, nullptr, 1.5})},
  };
  for (const auto& c : cases) {
    std::string plain = c.with_lists.dump(-1, ' ', false, oj::error_handler_t::replace);
    EXPECT_EQ(compact_json(c.with_binary), plain);
    EXPECT_EQ(compact_json(c.with_lists), plain);
    std::string appended = "prefix:";
    append_compact_json(appended, c.with_binary);
    EXPECT_EQ(appended, "prefix:" + plain);
  }
}

TEST(ReadJsonFile, TellsMissingUnreadableNonUtf8AndNonJsonApart) {
  TempDir t;
  write_text(t / "ok.json", "{\"a\":1}");
  write_text(t / "bad.json", "{");
  write_text(t / "latin1.json", "{\"a\":\"\xe9\"}");
  std::filesystem::create_directories(t / "dir.json");
  EXPECT_EQ(read_json_file(t / "ok.json").status, JsonFile::Ok);
  EXPECT_EQ(read_json_file(t / "ok.json").value, json({{"a", 1}}));
  EXPECT_EQ(read_json_file(t / "none.json").status, JsonFile::Missing);
  EXPECT_EQ(read_json_file(t / "bad.json").status, JsonFile::NotJson);
  EXPECT_EQ(read_json_file(t / "latin1.json").status, JsonFile::NotUtf8);
  auto dir = read_json_file(t / "dir.json");
  EXPECT_EQ(dir.status, JsonFile::Unreadable);
  EXPECT_EQ(dir.error, "Is a directory (os error 21)");
}

TEST(Text, Utf8ValidityAndUnicodeTrim) {
  EXPECT_TRUE(is_utf8("aé中😀"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xb8"})
    EXPECT_FALSE(is_utf8(bad)) << bad;
  EXPECT_EQ(trim_unicode_space(" \t\u3000 dir \u00a0\n"), "dir");
  EXPECT_EQ(trim_unicode_space("\u2003\u2028"), "");
  EXPECT_EQ(trim_unicode_space("中 文"), "中 文");
}

namespace {

// A hand edit as an editor saves it: a new file renamed over the old one, or the old one rewritten in
// place (here with the same length, so that only its bytes tell it apart).
void save_by_hand(const std::filesystem::path& file, const std::string& text, bool in_place) {
  if (in_place) return write_text(file, text);
  write_text(file.string() + ".hand", text);
  std::filesystem::rename(file.string() + ".hand", file);
}

}  // namespace

// Our lock orders our own writers only. A hand edit saved between an edit's read and its rename is
// kept: the edit is made again on the file as the hand left it. The edit function runs in that window,
// so the hand edit lands there in every run.
TEST(EditJsonFile, AHandEditSavedDuringAnEditIsKeptAndTheEditMadeAgainOnIt) {
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "renamed");
    TempHome t;
    const auto file = t / "openclaw.json";
    write_text(file, R"({"hand": 0})");
    std::vector<json> seen;
    auto out = edit_json_file(file, {.atomic = true}, [&](json& doc) {
      seen.push_back(doc);
      if (seen.size() == 1) save_by_hand(file, R"({"hand": 1})", in_place);
      doc["ours"] = seen.size();
      return true;
    });
    EXPECT_TRUE(out.written()) << out.error;
    EXPECT_EQ(seen, (std::vector<json>{json::parse(R"({"hand": 0})"), json::parse(R"({"hand": 1})")}));
    EXPECT_EQ(json::parse(read_text(file)), json({{"hand", 1}, {"ours", 2}}));
  }
  // A file made by hand where there was none is no missing file any more.
  TempHome t;
  const auto file = t / "new.json";
  int calls = 0;
  auto out = edit_json_file(file, {}, [&](json& doc) {
    if (++calls == 1) save_by_hand(file, R"({"hand": true})", false);
    doc["ours"] = true;
    return true;
  });
  EXPECT_TRUE(out.written()) << out.error;
  EXPECT_EQ(json::parse(read_text(file)), json({{"hand", true}, {"ours", true}}));
}

// A hand edit saved after the last look at the file, right before ours takes its place, is kept too:
// ours is exchanged with the file, the file it displaced is compared with what the edit read, and the
// hand edit goes back in place. A third save between that exchange and the one back is kept instead.
TEST(EditJsonFile, AHandEditSavedRightBeforeTheRenameIsKeptAndTheEditMadeAgainOnIt) {
  struct Case {
    const char* name;
    bool in_place;
    bool again_after_exchange;
    json result;
  };
  const Case cases[] = {
      {"renamed", false, false, {{"hand", 1}, {"ours", 2}}},
      {"in place", true, false, {{"hand", 1}, {"ours", 2}}},
      {"saved again between the exchanges", false, true, {{"hand", 2}, {"ours", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome t;
    const auto file = t / "openclaw.json";
    write_text(file, R"({"hand": 0})");
    int renames = 0, exchanges = 0;
    set_final_step_hook_for_tests([&](FinalStep step, const std::filesystem::path&) {
      if (step == FinalStep::BeforeRename && ++renames == 1) save_by_hand(file, R"({"hand": 1})", c.in_place);
      if (step == FinalStep::AfterExchange && ++exchanges == 1 && c.again_after_exchange)
        save_by_hand(file, R"({"hand": 2})", false);
    });
    std::vector<json> seen;
    auto out = edit_json_file(file, {.atomic = true}, [&](json& doc) {
      seen.push_back(doc);
      doc["ours"] = seen.size();
      return true;
    });
    set_final_step_hook_for_tests({});
    EXPECT_TRUE(out.written()) << out.error;
    EXPECT_EQ(seen.size(), 2u);
    if (seen.size() == 2) {
      EXPECT_EQ(seen[1], json({{"hand", c.result["hand"]}}));
    }
    EXPECT_EQ(json::parse(read_text(file)), c.result);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t.path))
      names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".ulmaro", "openclaw.json"}));
  }
}

// A file that changes under every try is left as the other writer left it, and the edit says so.
TEST(EditJsonFile, AFileThatKeepsChangingIsLeftAsItIsAndNamed) {
  TempHome t;
  const auto file = t / "openclaw.json";
  write_text(file, R"({"hand": 0})");
  int calls = 0;
  auto out = edit_json_file(file, {}, [&](json& doc) {
    save_by_hand(file, "{\"hand\": " + std::to_string(++calls) + "}", false);
    doc["ours"] = true;
    return true;
  });
  EXPECT_EQ(out.status, EditOutcome::KeptChanging);
  EXPECT_EQ(edit_error(out),
            "配置文件 " + file.string() + " 在乌玛罗修改期间一再被其他程序改动，乌玛罗没有写入；请稍后重试");
  EXPECT_GT(calls, 1);
  EXPECT_EQ(json::parse(read_text(file)), json({{"hand", calls}}));
  // No temporary file of ours is left beside it (the configuration directory holds the edit lock).
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(t.path))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".ulmaro", "openclaw.json"}));
}

// Only a regular file is exchanged with the new one. A link to a file is written through and stays a
// link; a link whose file is missing is replaced by the file, as a rename replaces it. Both the edits
// of the commands and the start's fix-ups take this road.
TEST(EditJsonFile, ALinkIsWrittenThroughAndALinkToNothingReplaced) {
  namespace fs = std::filesystem;
  enum class Before { File, Link, Dangling };
  struct Case {
    const char* name;
    Before before;
  };
  const Case cases[] = {{"a regular file", Before::File},
                        {"a link to a file", Before::Link},
                        {"a link to a missing file", Before::Dangling}};
  for (const Case& c : cases) {
    for (bool fixups : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fixups ? ", the start's fix-ups" : ", an edit"));
      TempHome t;
      const fs::path file = openclaw_json_path(), real = t / "kept/openclaw.json";
      fs::create_directories(file.parent_path());
      switch (c.before) {
        case Before::File:
          write_text(file, R"({"hand": 0})");
          break;
        case Before::Link:
          write_text(real, R"({"hand": 0})");
          fs::create_symlink(real, file);
          break;
        case Before::Dangling:
          fs::create_symlink(real, file);
          break;
      }
      if (fixups) {
        ensure_gateway_local_access();
      } else {
        auto out = edit_json_file(file, {.missing_as_empty = true, .atomic = true}, [](json& doc) {
          doc["ours"] = true;
          return true;
        });
        EXPECT_TRUE(out.written()) << out.error;
      }
      const fs::path holder = c.before == Before::Link ? real : file;
      EXPECT_EQ(fs::is_symlink(file), c.before == Before::Link);
      EXPECT_EQ(fs::exists(real), c.before == Before::Link);
      json expected = fixups ? json{{"gateway", {{"bind", "loopback"}}}} : json{{"ours", true}};
      if (c.before != Before::Dangling) expected["hand"] = 0;
      EXPECT_EQ(json::parse(read_text(holder), nullptr, false), expected);
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(holder.parent_path()))
        names.insert(e.path().filename().string());
      EXPECT_EQ(names, (std::set<std::string>{"openclaw.json"}));  // no sibling of ours left beside it
    }
  }
}
