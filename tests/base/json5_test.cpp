// Configuration files as the gateway reads them (strict JSON, then JSON5): the forms a hand edit leaves
// read to the value the gateway's own parser gives, and every refusal placed at the fault in the text as
// the user sees it.
#include "base/json5.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json_reader.hpp"
#include "support/build_paths.hpp"
#include "support/run.hpp"

namespace ulmaro {
namespace {

using nlohmann::json;
using namespace ulmaro::testing;

struct Accepted {
  std::string text;
  json value;
  std::size_t comment_line = 0;  // the first comment's line; 0: none
  bool strict = false;           // plain JSON, read without the rewrite
};

const Accepted kAccepted[] = {
    // A configuration commented and left with trailing commas; its strings hold what looks like
    // comments and commas, and stay as they are.
    {"{\n"
     "  // 网关的令牌\n"
     "  \"gateway\": {\"auth\": {\"token\": \"tok//en/*x*/,}\"}},  /* 模型 */\n"
     "  \"models\": {\"providers\": {\"p\": {\"baseUrl\": \"http://127.0.0.1:1/v1\", \"models\": [{\"id\": "
     "\"m\",},],},},},\n"
     "}\n",
     {{"gateway", {{"auth", {{"token", "tok//en/*x*/,}"}}}}},
      {"models",
       {{"providers", {{"p", {{"baseUrl", "http://127.0.0.1:1/v1"}, {"models", {{{"id", "m"}}}}}}}}}}},
     2},
    {"{\"a\": 1 /* a, */ , \"b\": \"//\", // c\r\n}", {{"a", 1}, {"b", "//"}}, 1},
    {"/* head\n   more */\n{\"a\": [1, 2, ]} // end", {{"a", {1, 2}}}, 1},
    {"{\r\n  \"a\": 1,\r\n  // c\r\n}\r\n", {{"a", 1}}, 3},
    // Written as JavaScript: names without quotes, single quotes.
    {"{gateway: {auth: {token: 'abc', mode: 'token'}}, $x_1: null, null: true}",
     {{"gateway", {{"auth", {{"token", "abc"}, {"mode", "token"}}}}}, {"$x_1", nullptr}, {"null", true}}},
    {R"({'s': 'say "hi" \'there\'', "t": "it\'s"})", {{"s", "say \"hi\" 'there'"}, {"t", "it's"}}},
    // JSON5's escapes, a line continued, a tab typed into a string.
    {"[\"\\x41\\v\\0\", 'a\\\nb', \"raw\ttab\", \"\\a\\-\"]",
     {std::string("A\v\0", 3), "ab", "raw\ttab", "a-"}},
    {"[+1, .5, 5., 0x1F, -0xff, 1.5e3, -.25, 5.e2]", {1, 0.5, 5.0, 31, -255, 1500.0, -0.25, 500.0}},
    // A byte-order mark, a no-break space, an ideographic space, vertical tab and form feed.
    {"\xEF\xBB\xBF{\"a\":\xC2\xA0"
     "1,\v\f\"b\":\xE3\x80\x80"
     "2}",
     {{"a", 1}, {"b", 2}}},
    {R"({"a": "//x", "b": [1, "/*"]})", {{"a", "//x"}, {"b", {1, "/*"}}}, 0, true},
    // A member given twice: the last one counts, as in the gateway.
    {"{'a': 1, a: 2,}", {{"a", 2}}},
    // A NUL byte inside a string or a comment is read; past 64 bits a number is a double.
    {std::string("['a\0b', 1 /* \0 */, 0x10000000000000000]", 39),
     {std::string("a\0b", 3), 1, 18446744073709551616.0},
     1},
    {"[1e-400, 123456789012345678901234567890, 'Infinity', {NaN: 1}]",
     {0.0, 123456789012345678901234567890.0, "Infinity", {{"NaN", 1}}}},
};

struct Refused {
  std::string text;
  std::size_t line, column;      // where ours stops
  bool gateway_reads = false;    // the gateway's parser takes it (see base/json5.hpp)
  std::size_t gateway_line = 0;  // the line the gateway names when it is not ours
  // What ours cannot hold of a file the gateway reads (Unrepresentable at line:column, or TooDeep).
  JsonRefusal::Kind kind = JsonRefusal::Syntax;
  JsonRefusal::Form form = JsonRefusal::NoForm;
  json readable = nullptr;  // what a reader of some keys still gets
};

const std::string kDeep = "{\"token\": \"t\", \"deep\": " + std::string(kMaxJsonDepth + 5, '[') +
                          std::string(kMaxJsonDepth + 5, ']') + "}";

const Refused kRefused[] = {
    {R"({"a": 1,,})", 1, 9},
    {"[,]", 1, 2},
    {R"({"a": yes})", 1, 7},
    {"{\n  // c\n  \"a\": 1 x\n}", 3, 10},  // after a comment
    {"{\n  a: 1,\n  b: 2 3\n}", 3, 8},      // after names that gained quotes
    {R"({'k': 'a"b' x})", 1, 13},           // after a quote that gained a backslash
    {"{'名': '值', x}", 1, 12, false, 1},   // counted in characters
    {"{'a': 'x\ny'}", 1, 9, false, 2},      // a line break inside a string (read, then refused)
    {R"({"a": "\1"})", 1, 9},
    {R"({"a": "\x4g"})", 1, 11},
    {R"(["\01"])", 1, 5},
    {R"({"a": 1} /* open)", 1, 17},      // a comment left open
    {"{\"a\": 1 \"b\"\n/* open", 1, 9},  // and a fault before it
    {"// only a comment", 1, 18},
    {"{\"a\": 1,}\n,", 2, 1},
    // A hexadecimal number ends before a point: no fraction joins it.
    {R"({"a": 0x1F.5})", 1, 11},
    {"[-0x10.25]", 1, 7},
    {"[0x10+1, 1.5.5]", 1, 6},
    // A "\u" escape needs its four digits, "\x" its two.
    {R"(["\u004\a"])", 1, 8},
    {R"(["\u12"])", 1, 7},
    {R"(["\x4"])", 1, 6},
    // A NUL byte between tokens; inside a string or a comment it is read (below).
    {std::string("{\"a\": 1}\0{\"b\": 2}", 16), 1, 9},
    {std::string("[1,\n\0 2]", 8), 2, 1},
    {std::string("{\"a\": 1,}\0", 10), 1, 10},
    // A fault after a value ours cannot hold is a fault.
    {"[Infinity,,]", 1, 11},
    {R"({"a": 1e400 "b": 1})", 1, 13},
    // What the gateway reads and no document of ours holds: refused at its first place, the rest
    // read with null in its stead.
    {R"({"a": Infinity, "b": NaN})",
     1,
     7,
     true,
     0,
     JsonRefusal::Unrepresentable,
     JsonRefusal::InfinityOrNaN,
     {{"a", nullptr}, {"b", nullptr}}},
    {"{\"t\": 'x',\n \"n\": [-Infinity, +NaN]}",
     2,
     8,
     true,
     0,
     JsonRefusal::Unrepresentable,
     JsonRefusal::InfinityOrNaN,
     {{"t", "x"}, {"n", {nullptr, nullptr}}}},
    {R"({"big": [1, 1e400, -0x1F]})",
     1,
     13,
     true,
     0,
     JsonRefusal::Unrepresentable,
     JsonRefusal::NumberOutOfRange,
     {{"big", {1, nullptr, -31}}}},
    {R"({名字: 1, b: 2})",
     1,
     2,
     true,
     0,
     JsonRefusal::Unrepresentable,
     JsonRefusal::UnicodeName,
     {{"名字", 1}, {"b", 2}}},
    {R"({"token": "t", "s": "a\ud800b"})",
     1,
     23,
     true,
     0,
     JsonRefusal::Unrepresentable,
     JsonRefusal::LoneSurrogate,
     {{"token", "t"},
      {"s",
       "a\xEF\xBF\xBD"
       "b"}}},
    {"// note\n{'s': '\\udc00', x: Infinity}",
     2,
     8,
     true,
     0,
     JsonRefusal::Unrepresentable,
     JsonRefusal::LoneSurrogate,
     {{"s", "\xEF\xBF\xBD"}, {"x", nullptr}}},
    {kDeep, 0, 0, true, 0, JsonRefusal::TooDeep, JsonRefusal::NoForm, nullptr},
};

TEST(ParseJson5, ReadsTheFormsAHandEditLeaves) {
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(c.text);
    Json5Forms forms;
    JsonRefusal where;
    auto v = parse_json5(c.text, &forms, &where);
    // Our own files and every peer stay strict.
    EXPECT_EQ(bool(parse_json(c.text)), c.strict);
    EXPECT_TRUE(v) << v.error() << " at " << where.line << ":" << where.column;
    if (!v) continue;
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(forms.first_comment_line, c.comment_line);
    EXPECT_EQ(forms.any, !c.strict);
  }
}

TEST(ParseJson5, RefusesAtThePlaceOfTheFault) {
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.text);
    JsonRefusal where;
    json readable = "untouched";
    auto v = parse_json5(c.text, nullptr, &where, &readable);
    EXPECT_FALSE(v) << "read as " << v->dump();
    if (v) continue;
    EXPECT_EQ(where.kind, c.kind);
    EXPECT_EQ(where.form, c.form);
    EXPECT_EQ(where.gateway_reads, c.gateway_reads);
    EXPECT_EQ(std::pair(where.line, where.column), std::pair(c.line, c.column)) << v.error();
    if (c.kind == JsonRefusal::Unrepresentable) {
      EXPECT_EQ(readable, c.readable);
    } else if (c.kind == JsonRefusal::Syntax) {
      EXPECT_EQ(readable, json());
    }
  }
  // The levels past the limit read as null; the rest is there.
  JsonRefusal where;
  json readable;
  EXPECT_FALSE(parse_json5(kDeep, nullptr, &where, &readable));
  EXPECT_EQ(readable["token"], "t");
  const json* at = &readable["deep"];
  for (int level = 3; level <= kMaxJsonDepth; ++level) at = &(*at)[0];
  EXPECT_EQ(*at, json::array({nullptr}));
  // A syntax error past the limit is the gateway's too.
  EXPECT_FALSE(parse_json5("// deep\n" + std::string(kMaxJsonDepth + 1, '['), nullptr, &where));
  EXPECT_EQ(where.kind, JsonRefusal::Syntax);
  EXPECT_FALSE(where.gateway_reads);
}

TEST(ParseJson5, ReadsWhatTheGatewaysOwnParserReads) {
  // The pinned runtime's Node and JSON5 package, read the way its configuration loader reads.
  auto rt = run({std::string(ULMARO_SOURCE_DIR) + "/scripts/runtime"});
  ASSERT_EQ(rt.status, 0) << rt.err;
  const std::string runtime = rt.out.substr(0, rt.out.find('\n'));
  json texts = json::array();
  for (const auto& c : kAccepted) texts.push_back(c.text);
  for (const auto& c : kRefused) texts.push_back(c.text);
  auto gw =
      run({runtime + "/node/bin/node", "-e",
           "const JSON5 = require(process.argv[1]);\n"
           "const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));\n"
           "const read = (t) => { try { return JSON.parse(t); } catch { return JSON5.parse(t); } };\n"
           "const accepted = Number(process.argv[2]);\n"
           "console.log(JSON.stringify(texts.map((t, i) => {\n"
           "  try { const value = read(t); return i < accepted ? { ok: true, value } : { ok: true }; }\n"
           "  catch (e) { return { ok: false, line: e.lineNumber, column: e.columnNumber }; }\n"
           "})));",
           runtime + "/openclaw/node_modules/json5", std::to_string(std::size(kAccepted))},
          texts.dump());
  ASSERT_EQ(gw.status, 0) << gw.err;
  const json answers = json::parse(gw.out);
  ASSERT_EQ(answers.size(), texts.size());
  std::size_t i = 0;
  for (const auto& c : kAccepted) {
    const json& a = answers[i++];
    EXPECT_EQ(a["ok"], true) << c.text << " " << a.dump();
    if (a["ok"] == true) {
      EXPECT_EQ(a["value"], c.value) << c.text;
    }
  }
  for (const auto& c : kRefused) {
    const json& a = answers[i++];
    EXPECT_EQ(a["ok"], c.gateway_reads) << c.text << " " << a.dump();
    if (!c.gateway_reads) {
      EXPECT_EQ(a["line"], c.gateway_line ? c.gateway_line : c.line) << c.text;
      if (!c.gateway_line) {
        EXPECT_EQ(a["column"], c.column) << c.text;
      }
    }
  }
}

TEST(Json5Rewrite, MapsEveryPlaceBackToTheText) {
  // Unchanged text maps to itself; after a piece that grew or shrank the offsets move with it.
  const std::string text = "{a: 'x\\'y', /* c */ b: 0x10}";
  const Json5Rewrite r = json5_as_json(text);
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(r.json, R"({"a": "x'y",         "b": 16})");
  EXPECT_EQ(r.first_comment, 12u);
  for (std::string_view piece : {"{", ", ", ": "}) {
    const auto at = r.json.find(piece);
    EXPECT_EQ(text.substr(r.input_offset(at), piece.size()), piece);
  }
  EXPECT_EQ(text.substr(r.input_offset(r.json.rfind('}'))), "}");
  EXPECT_EQ(r.input_offset(r.json.find("16")), text.find("0x10"));  // inside a piece: its start
  EXPECT_FALSE(json5_as_json(R"({"a": [1]})").changed);
}

}  // namespace
}  // namespace ulmaro
