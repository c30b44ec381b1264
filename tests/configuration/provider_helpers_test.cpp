// The provider table, the model record, the key mask, the default-model rule and key folding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "gateway/configuration/configuration.hpp"

using namespace ulmaro;
using json = nlohmann::json;

// Each built-in id is checked for its API kind, auth-header flag, https base URL, the path after
// the host and its model ids in order; every default model shares the same contextWindow and
// maxTokens.
TEST(ProviderDefaults, BuiltInTableAndUnknownIdentifiers) {
  struct {
    const char* id;
    const char* api;
    const char* path;  // what follows the host
    bool auth_header;
    std::vector<std::string> models;
  } cases[] = {
      {"qwen", "openai-completions", "/compatible-mode/v1", false, {"qwen3.8-max"}},
      {"zhipu", "openai-completions", "/api/paas/v4", false, {"glm-5.2"}},
      {"openai", "openai-completions", "/v1", false, {"gpt-5.5"}},
      {"minimax", "openai-completions", "/v1", false, {"MiniMax-M3"}},
      {"deepseek", "openai-completions", "/v1", false, {"deepseek-v4-pro", "deepseek-v4-flash"}},
      {"moonshot", "openai-completions", "/v1", false, {"kimi-k3"}},
      {"anthropic", "anthropic-messages", "", true, {"claude-sonnet-5"}},
  };
  for (const auto& c : cases) {
    auto d = provider_defaults(c.id);
    EXPECT_EQ(d.api, c.api) << c.id;
    EXPECT_EQ(d.auth_header, c.auth_header) << c.id;
    // rfind at position 0 tests only the prefix; ASSERT ends this case here because the host
    // search below assumes those eight leading characters.
    ASSERT_EQ(d.base_url.rfind("https://", 0), 0u) << d.base_url;
    auto host_end = d.base_url.find('/', 8);
    EXPECT_EQ(host_end == std::string::npos ? std::string() : d.base_url.substr(host_end), c.path) << c.id;
    // Asserted rather than expected, since the loop below indexes d.models by the table's count.
    ASSERT_EQ(d.models.size(), c.models.size()) << c.id;
    for (std::size_t i = 0; i < c.models.size(); ++i) {
      EXPECT_EQ(d.models[i]["id"], c.models[i]);
      EXPECT_EQ(d.models[i]["contextWindow"], 1000000);
      EXPECT_EQ(d.models[i]["maxTokens"], 98304);
    }
  }
  // Compared as JSON values, so key order is free, but the name, reasoning and input fields that
  // the loop skips must match exactly; the two deepseek models differ only in name, id and
  // reasoning.
  EXPECT_EQ(provider_defaults("deepseek").models, json::parse(R"([
    {"id":"deepseek-v4-pro","name":"DeepSeek V4 Pro","reasoning":true,"input":["text"],
     "contextWindow":1000000,"maxTokens":98304},
    {"id":"deepseek-v4-flash","name":"DeepSeek V4 Flash","reasoning":false,"input":["text"],
     "contextWindow":1000000,"maxTokens":98304}])"));
  EXPECT_EQ(provider_defaults("minimax").models[0]["input"], json({"text", "image"}));
  // The lookup is exact: a different case, a trailing space or the empty id all miss the table and
  // get the fallback of openai-completions with no URL, no auth header and no models.
  for (const char* id : {"custom", "", "Qwen", "qwen "}) {
    auto d = provider_defaults(id);
    EXPECT_EQ(d.api, "openai-completions") << id;
    EXPECT_EQ(d.base_url, "") << id;
    EXPECT_FALSE(d.auth_header) << id;
    EXPECT_EQ(d.models, json::array()) << id;
  }
}

// Decoding takes either an object, where id and name are required, other fields default to false,
// an empty input list and zero, and unknown keys such as extra are ignored, or a six-element array
// in the order id, name, reasoning, input, contextWindow, maxTokens.
TEST(ModelDesc, DecodesObjectsAndSixElementArrays) {
  auto full = json::parse(
      R"({"contextWindow":8000,"id":"m","input":["text"],"maxTokens":4096,"name":"M","reasoning":true})");
  struct {
    const char* in;
    json encoded;
  } ok[] = {
      {R"({"id":"m","name":"M"})",
       json::parse(R"({"contextWindow":0,"id":"m","input":[],"maxTokens":0,"name":"M","reasoning":false})")},
      {R"(["m","M",true,["text"],8000,4096])", full},
      {R"({"id":"m","name":"M","reasoning":true,"input":["text"],"contextWindow":8000,"maxTokens":4096,"extra":1})",
       full},
      {R"({"id":"","name":"","contextWindow":-5,"maxTokens":9223372036854775807})",
       json::parse(
           R"({"contextWindow":-5,"id":"","input":[],"maxTokens":9223372036854775807,"name":"","reasoning":false})")},
  };
  // Empty strings, a negative count and the i64 maximum all pass through unchanged, so no range or
  // emptiness check applies.
  for (const auto& c : ok) {
    auto m = decode_model_desc(json::parse(c.in));
    ASSERT_TRUE(m) << c.in << ": " << m.error();
    EXPECT_EQ(encode_model_desc(*m), c.encoded) << c.in;
    // The text form pins what the value compare cannot: all six keys come out in alphabetical
    // order, so the first case dumps as
    // {"contextWindow":0,"id":"m","input":[],"maxTokens":0,"name":"M","reasoning":false}.
    EXPECT_EQ(encode_model_desc(*m).dump(),
              R"({"contextWindow":)" + std::to_string(m->contextWindow) + R"(,"id":)" + json(m->id).dump() +
                  R"(,"input":)" + json(m->input).dump() + R"(,"maxTokens":)" + std::to_string(m->maxTokens) +
                  R"(,"name":)" + json(m->name).dump() + R"(,"reasoning":)" +
                  (m->reasoning ? "true" : "false") + "}");
  }
  // Error texts are matched whole: integer fields refuse any float, even 1.0, 2^63 is one past the
  // i64 maximum, an array needs exactly six elements, and a value that is neither object nor array
  // is refused outright.
  struct {
    const char* in;
    const char* reason;
  } bad[] = {
      {R"({"id":"m","name":"M","maxTokens":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"m","name":"M","maxTokens":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":"m","name":"M","contextWindow":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"m"})", "missing field `name`"},
      {R"({"name":"M"})", "missing field `id`"},
      {R"({"id":"m","name":"M","reasoning":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"m","name":"M","reasoning":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"m","name":"M","input":"text"})", "invalid type: string \"text\", expected a sequence"},
      {R"({"id":"m","name":"M","input":["text",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"id":5,"name":"M"})", "invalid type: integer `5`, expected a string"},
      {R"(["m","M",true,["text"],8000])", "invalid length 5, expected struct ModelDesc with 6 elements"},
      {R"(["m","M",true,["text"],8000,4096,1])",
       "invalid length 7, expected struct ModelDesc with 6 elements"},
      {R"(["m","M","yes",["text"],8000,4096])", "invalid type: string \"yes\", expected a boolean"},
      {R"("m")", "invalid type: string \"m\", expected struct ModelDesc"},
  };
  for (const auto& c : bad) {
    auto m = decode_model_desc(json::parse(c.in));
    // Asserted first because error() is read only after a failed decode.
    ASSERT_FALSE(m) << c.in;
    EXPECT_EQ(m.error(), c.reason) << c.in;
  }
}

// Keys of up to eight characters become the fixed placeholder, and longer ones keep their first
// six and last four characters around four asterisks. Counting is by character, not by byte: the
// ten-character CJK key is masked, but the eight-character one is not, though it is 24 bytes in
// UTF-8. Nothing is trimmed, so "  abcdefgh  " (12) gives "  abcd****gh  ". With nine characters,
// "abcdefghi" has both ends sharing the f.
TEST(MaskApiKey, CountsCharactersOfTheKeyAsStored) {
  struct {
    std::string key, masked;
  } cases[] = {
      {"", "已配置"},
      {"abcdefgh", "已配置"},
      {"abcdefghi", "abcdef****fghi"},
      {"sk-abcdef123456", "sk-abc****3456"},
      {"一二三四五六七八九十", "一二三四五六****七八九十"},
      {"一二三四五六七八", "已配置"},
      {"  abcdefgh  ", "  abcd****gh  "},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.key), c.masked) << c.key;
}

// The default is the string at agents.defaults.model, or the string primary of an object there, if
// it is non-empty. Any other shape along the path gives nullopt, whitespace is kept, and no slash
// is required.
TEST(ReadDefaultModel, TextOrNonEmptyPrimary) {
  struct {
    const char* doc;
    std::optional<std::string> model;
  } cases[] = {
      {R"({"agents":{"defaults":{"model":"p/m"}}})", "p/m"},
      {R"({"agents":{"defaults":{"model":{"primary":"p/a/b","fallbacks":[]}}}})", "p/a/b"},
      {R"({"agents":{"defaults":{"model":"nomodel"}}})", "nomodel"},
      {R"({"agents":{"defaults":{"model":" "}}})", " "},
      {R"({"agents":{"defaults":{"model":""}}})", std::nullopt},
      {R"({"agents":{"defaults":{"model":{"primary":""}}}})", std::nullopt},
      {R"({"agents":{"defaults":{"model":{"primary":5}}}})", std::nullopt},
      {R"({"agents":{"defaults":{"model":null}}})", std::nullopt},
      {R"({"agents":{"defaults":{"model":7}}})", std::nullopt},
      {R"({"agents":{"defaults":[]}})", std::nullopt},
      {R"({"agents":"x"})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_default_model(json::parse(c.doc)), c.model) << c.doc;
}

// Only ASCII A to Z is lowered, and code points in the combining-mark blocks are removed. The edge
// points U+0300, U+036F, U+1AB0, U+1AFF, U+20D0, U+20FF, U+FE20 and U+FE2F go, while U+02FF,
// U+0370 and U+FE30 stay. A precomposed É keeps its form, whereas e followed by U+0301 just loses
// the mark, so nothing is decomposed.
TEST(NfcFoldKey, DropsCombiningMarksAndLowersAsciiOnly) {
  struct {
    std::string in, out;
  } cases[] = {
      {"Agent_01", "agent_01"},
      {"My-Bot", "my-bot"},
      {"e\u0301", "e"},
      {"\u00C9", "\u00C9"},
      {"\u0300\u1AB0\u1AFF\u1DC0\u20D0\u20FF\uFE20\uFE2F\u036F", ""},
      {"a\u02FF\u0370\uFE30", "a\u02FF\u0370\uFE30"},  // just outside the blocks
      {"\u0391\u00C4", "\u0391\u00C4"},                // capitals outside A to Z stay
      {"", ""},
      {"中文ABC😀", "中文abc😀"},
  };
  for (const auto& c : cases) EXPECT_EQ(nfc_fold_key(c.in), c.out) << c.in;
}

// The result is 32 lowercase hex digits without dashes. Index 12 holds the version digit and index
// 16 the variant digit, one of 8, 9, a or b. Uniqueness is checked only across two calls.
TEST(RandomUuidHex, VersionFourLowerHex) {
  auto a = random_uuid_hex(), b = random_uuid_hex();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*a)[12], '4');
  EXPECT_NE(std::string("89ab").find((*a)[16]), std::string::npos);
  EXPECT_NE(*a, *b);
}
