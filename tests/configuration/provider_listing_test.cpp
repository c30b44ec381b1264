// The provider listing, the default provider and the per-agent model read from a parsed document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/configuration/configuration.hpp"

using namespace ulmaro;
using json = nlohmann::json;

namespace {

// Rows as "provider/model name key default" strings, to keep expectations short.
std::vector<std::string> rows(const char* doc) {
  std::vector<std::string> out;
  // get<> throws on a missing or wrongly typed field, so this also checks that every row carries
  // string provider, model, name and apiKeyMasked fields and a bool isDefault; default rows end in
  // " *".
  for (const auto& r : list_ai_providers_in(json::parse(doc)))
    out.push_back(r["provider"].get<std::string>() + "/" + r["model"].get<std::string>() + " " +
                  r["name"].get<std::string>() + " " + r["apiKeyMasked"].get<std::string>() +
                  (r["isDefault"].get<bool>() ? " *" : ""));
  return out;
}

}  // namespace

// Rows matching the default come first, then the rest by provider key in byte order (P, Q, then a,
// as nlohmann's default object sorts keys), each provider's models in array order. A missing or
// non-string name falls back to the id, while an empty name is kept. Models with an empty or
// missing id, or that are not objects, are skipped. Providers drop out when their key is
// whitespace-only (U+3000 included) or not a string, or their models are missing or not an array.
TEST(ListAiProviders, DefaultRowsFirstThenProvidersByIdInArrayOrder) {
  const char* doc = R"({
    "agents": {"defaults": {"model": {"primary": "Q/q2"}}},
    "models": {"providers": {
      "Q": {"apiKey": "qqqqqqqqqq", "models": [{"id": "q1", "name": "Q1"}, {"id": "q2"}, {"id": "q2", "name": ""}]},
      "P": {"apiKey": "short", "models": [{"id": "p1", "name": 5}, {"id": ""}, "p-bad", {"name": "no id"}, {"id": "p2", "name": "P2"}]},
      "a": {"apiKey": "  spaced-key  ", "models": [{"id": "a1", "name": "A1"}]},
      "blank": {"apiKey": " \t\u3000", "models": [{"id": "b1"}]},
      "nokey": {"models": [{"id": "n1"}]},
      "numkey": {"apiKey": 12345678901, "models": [{"id": "k1"}]},
      "nomodels": {"apiKey": "keyed-but-empty"},
      "objmodels": {"apiKey": "keyed-but-object", "models": {"id": "o1"}}
    }}})";
  // The five-character key "short" masks to the placeholder, and "  spaced-key  " keeps its spaces
  // inside the mask, though a key of only whitespace counts as none.
  std::vector<std::string> want = {
      "Q/q2 q2 qqqqqq****qqqq *", "Q/q2  qqqqqq****qqqq *",  // both copies of the default, in array order
      "P/p1 p1 已配置",           "P/p2 P2 已配置",
      "Q/q1 Q1 qqqqqq****qqqq",   "a/a1 A1   spac****ey  ",
  };
  EXPECT_EQ(rows(doc), want);
  auto first = list_ai_providers_in(json::parse(doc))[0];
  // The dump also fixes the row's five keys in alphabetical order.
  EXPECT_EQ(first.dump(),
            R"({"apiKeyMasked":"qqqqqq****qqqq","isDefault":true,"model":"q2","name":"q2","provider":"Q"})");
}

// The default is split at its first slash, so "p/a/b" names model "a/b" of provider "p". Both
// parts match case-sensitively: "p/A" picks the A row and "P/a" matches nothing.
TEST(ListAiProviders, DefaultMatchingAndUnusableDocuments) {
  const char* providers =
      R"("models": {"providers": {"p": {"apiKey": "kkkkkkkkkk", "models": [{"id": "a/b"}, {"id": "a"}, {"id": "A"}]}}})";
  // Each default string carries its own trailing comma and is placed before the providers member.
  auto with_default = [&](const std::string& def) { return rows(("{" + def + providers + "}").c_str()); };
  // Split at the first "/": the model part may hold further slashes; case counts.
  EXPECT_EQ(with_default(R"("agents": {"defaults": {"model": "p/a/b"}}, )")[0], "p/a/b a/b kkkkkk****kkkk *");
  EXPECT_EQ(with_default(R"("agents": {"defaults": {"model": "p/A"}}, )")[0], "p/A A kkkkkk****kkkk *");
  // No slash, an empty provider part, a wrong-case provider or an empty primary: all three rows
  // are still listed, none of them marked.
  for (const char* def :
       {R"("agents": {"defaults": {"model": "pa"}}, )", R"("agents": {"defaults": {"model": "/a"}}, )",
        R"("agents": {"defaults": {"model": "P/a"}}, )",
        R"("agents": {"defaults": {"model": {"primary": ""}}}, )"}) {
    auto r = with_default(def);
    ASSERT_EQ(r.size(), 3u) << def;
    // Only the last character is searched, because every masked key holds asterisks in its middle;
    // a trailing '*' can only be the default mark.
    for (const auto& row : r) EXPECT_EQ(row.find('*', row.size() - 1), std::string::npos) << def;
  }
  // Non-object documents, and models or providers that are not objects, give an empty array rather
  // than an error.
  for (const char* doc : {"{}", "[]", "5", R"({"models": []})", R"({"models": {"providers": []}})"})
    EXPECT_EQ(list_ai_providers_in(json::parse(doc)), json::array()) << doc;
}

// The default is split at its first slash and the provider looked up; it counts as configured only
// when its key has non-whitespace content. The model part may be empty ("p/") or hold slashes, and
// a non-string baseUrl reads as "". The eleven-character " kkkkkkkkkk" masks to " kkkkk****kkkk".
// Any miss gives just {"configured":false}.
TEST(GetAiProviderConfig, ProviderBehindTheDefault) {
  const char* providers = R"("models": {"providers": {
      "p": {"apiKey": " kkkkkkkkkk", "baseUrl": "https://x/v1", "models": []},
      "nourl": {"apiKey": "kkkkkkkkkk", "baseUrl": 3},
      "blank": {"apiKey": "   ", "baseUrl": "https://b"}}})";
  struct {
    const char* def;
    const char* answer;
  } cases[] = {
      {R"("p/m")",
       R"({"apiKeyMasked":" kkkkk****kkkk","baseUrl":"https://x/v1","configured":true,"model":"m","provider":"p"})"},
      {R"({"primary": "p/"})",
       R"({"apiKeyMasked":" kkkkk****kkkk","baseUrl":"https://x/v1","configured":true,"model":"","provider":"p"})"},
      {R"("nourl/a/b")",
       R"({"apiKeyMasked":"kkkkkk****kkkk","baseUrl":"","configured":true,"model":"a/b","provider":"nourl"})"},
      {R"("blank/m")", R"({"configured":false})"},
      {R"("missing/m")", R"({"configured":false})"},
      {R"("p")", R"({"configured":false})"},
      {R"("/m")", R"({"configured":false})"},
      {R"("")", R"({"configured":false})"},
      {R"({"primary": 1})", R"({"configured":false})"},
      {R"(null)", R"({"configured":false})"},
  };
  for (const auto& c : cases) {
    auto doc =
        json::parse(std::string(R"({"agents": {"defaults": {"model": )") + c.def + "}}, " + providers + "}");
    EXPECT_EQ(get_ai_provider_config_in(doc).dump(), c.answer) << c.def;
  }
  EXPECT_EQ(get_ai_provider_config_in(json::parse("[]")).dump(), R"({"configured":false})");
}

// True when any provider's apiKey is a string with non-whitespace content. A numeric key, a null
// entry or odd models elsewhere don't hide it, and a provider with models but no key doesn't
// count.
TEST(HasAiProvider, AnyKeyWithContentModelsIrrelevant) {
  struct {
    const char* doc;
    bool has;
  } cases[] = {
      {R"({"models": {"providers": {"p": {"apiKey": "k"}}}})", true},
      {R"({"models": {"providers": {"a": {"apiKey": " "}, "b": {"apiKey": 1}, "c": null, "d": {"apiKey": "x", "models": 5}}}})",
       true},
      {R"({"models": {"providers": {"a": {"apiKey": " \n"}, "b": {"models": [{"id": "m"}]}}}})", false},
      {R"({"models": {"providers": []}})", false},
      {R"({})", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_ai_provider_in(json::parse(c.doc)), c.has) << c.doc;
}

// The agent id is folded with nfc_fold_key before lookup, so "MY-BOT" finds my-bot and E plus
// U+0301 finds e. An entry object holding a model key counts as overridden even when that model is
// null or has an empty primary, and the default d/m is then reported. An entry without one, or one
// that is not an object, is not overridden.
TEST(GetAgentModel, OwnModelDefaultFallbackAndOverride) {
  const char* defaults = R"("defaults": {"model": "d/m"})";
  struct {
    const char* entries;
    const char* agent;
    const char* answer;
  } cases[] = {
      {R"({"my-bot": {"model": {"primary": "p/m"}}})", "MY-BOT", R"({"model":"p/m","overridden":true})"},
      {R"({"my-bot": {"model": "p/t"}})", "My-Bot", R"({"model":"p/t","overridden":true})"},
      {R"({"a": {"model": {"primary": ""}}})", "a", R"({"model":"d/m","overridden":true})"},
      {R"({"a": {"model": null}})", "a", R"({"model":"d/m","overridden":true})"},
      {R"({"a": {"name": "A"}})", "a", R"({"model":"d/m","overridden":false})"},
      {R"({"a": "p/m"})", "a", R"({"model":"d/m","overridden":false})"},
      {R"({"e": {"model": "p/e"}})", "E\u0301", R"({"model":"p/e","overridden":true})"},
      {R"({"": {"model": "p/empty"}})", "", R"({"model":"p/empty","overridden":true})"},
      {R"([])", "a", R"({"model":"d/m","overridden":false})"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(std::string(R"({"agents": {)") + defaults + R"(, "entries": )" + c.entries + "}}");
    EXPECT_EQ(get_agent_model_in(doc, c.agent).dump(), c.answer) << c.entries;
  }
  // With no default configured, the model is JSON null rather than a missing key.
  EXPECT_EQ(get_agent_model_in(json::object(), "a").dump(), R"({"model":null,"overridden":false})");
  EXPECT_EQ(get_agent_model_in(json::parse("[1]"), "a").dump(), R"({"model":null,"overridden":false})");
}
