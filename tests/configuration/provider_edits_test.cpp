// The in-memory edits of "openclaw.json": each changes its own keys only.
#include "gateway/configuration/provider_edits.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway/configuration/configuration.hpp"

using namespace ulmaro;
using json = nlohmann::json;
namespace pe = ulmaro::provider_edits;

namespace {

// Same shape as a generated token. A later save passing a different token shows whether the stored
// one is kept.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The smallest model object the merge tests need: an id plus a name that tells replaced copies
// apart.
json m(const char* id, const char* name = "N") { return {{"id", id}, {"name", name}}; }

// Fields in order: name, key, API type, base URL, authHeader, models, and the default model to use
// when none is set. authHeader is false here.
pe::Provider provider(const char* id, json models, const char* candidate = "") {
  return {id, "key", "openai-completions", "https://h/v1", false, std::move(models), candidate};
}

}  // namespace

TEST(ConfigureProviderEdit, NewEntryDefaultAndGatewaySectionOnEmptyDocument) {
  json doc = json::object();
  auto d = provider_defaults("deepseek");
  // Returns true here, where the default and the gateway section were both written. It returns
  // false at the second save below, where both already existed.
  EXPECT_TRUE(pe::configure_provider(
      doc, {"deepseek", "sk", d.api, d.base_url, false, d.models, "deepseek-v4-pro"}, kToken));
  // authHeader false leaves no authHeader key in the entry.
  json want = {
      {"models",
       {{"providers",
         {{"deepseek",
           {{"api", "openai-completions"},
            {"apiKey", "sk"},
            {"baseUrl", d.base_url},
            {"models", d.models}}}}}}},
      {"agents", {{"defaults", {{"model", {{"primary", "deepseek/deepseek-v4-pro"}}}}}}},
      {"gateway", {{"mode", "local"}, {"auth", {{"mode", "token"}, {"token", kToken}}}}},
  };
  EXPECT_EQ(doc, want);

  // A second provider keeps the default and the token; other keys stay.
  doc["other"] = {{"keep", 1}};
  EXPECT_FALSE(pe::configure_provider(doc, provider("qwen", json::array({m("q")}), "q"), "ffff"));
  EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], "deepseek/deepseek-v4-pro");
  EXPECT_EQ(doc["gateway"]["auth"]["token"], kToken);
  EXPECT_EQ(doc["other"], json({{"keep", 1}}));
  EXPECT_TRUE(doc["models"]["providers"].contains("qwen"));
}

TEST(ConfigureProviderEdit, MergesModelsByIdentifier) {
  struct {
    json stored, incoming, result;
  } cases[] = {
      // Known identifiers are replaced and move to the end; unmentioned ones keep their place.
      {json::array({m("m1"), m("m2", "old")}), json::array({m("m2", "new"), m("m3")}),
       json::array({m("m1"), m("m2", "new"), m("m3")})},
      {json::array({m("m1"), m("m2", "old")}), json::array({m("m2", "a"), m("m2", "b")}),
       json::array({m("m1"), m("m2", "b")})},
      // Every stored copy of an identifier goes; models without a usable id are not added.
      {json::array({m("x"), 5, m("x", "2")}), json::array({m(""), json{{"id", 3}}, m("x", "n")}),
       json::array({5, m("x", "n")})},
      {json("not an array"), json::array({m("a")}), json::array({m("a")})},
      {json::array({m("a")}), json::array(), json::array({m("a")})},
  };
  for (const auto& c : cases) {
    // The stored entry has authHeader true and an unrelated key. Each save must drop the first,
    // because the incoming value is false, and keep the second.
    json doc = {
        {"models", {{"providers", {{"p", {{"models", c.stored}, {"extra", true}, {"authHeader", true}}}}}}}};
    pe::configure_provider(doc, provider("p", c.incoming), kToken);
    const json& e = doc["models"]["providers"]["p"];
    EXPECT_EQ(e["models"], c.result) << c.incoming;
    EXPECT_EQ(e["extra"], true);
    EXPECT_FALSE(e.contains("authHeader"));
  }
  // A new entry keeps every model as given, an empty id included; a null entry counts as empty.
  json doc = {{"models", {{"providers", {{"n", nullptr}}}}}};
  pe::configure_provider(doc, provider("new", json::array({m(""), m("a")})), kToken);
  EXPECT_EQ(doc["models"]["providers"]["new"]["models"], json::array({m(""), m("a")}));
  // A null entry goes through the merge path, so the model with the empty id is dropped, unlike
  // the new entry above.
  pe::configure_provider(doc, provider("n", json::array({m(""), m("a")})), kToken);
  EXPECT_EQ(doc["models"]["providers"]["n"]["models"], json::array({m("a")}));
}

TEST(ConfigureProviderEdit, ContainersOfTheWrongKind) {
  struct {
    const char* before;
    const char* after;  // the keys that changed, as they end up
  } cases[] = {
      {R"({"models": [1], "agents": "x", "gateway": 5})",
       R"({"agents":{"defaults":{"model":{"primary":"p/c"}}},"gateway":{"auth":{"mode":"token","token":"T"},"mode":"local"},"models":{"providers":{"p":{"api":"A","apiKey":"k","authHeader":true,"baseUrl":"B","models":[]}}}})"},
      // providers of the wrong kind is left alone; the rest still runs.
      {R"({"models": {"providers": [1]}, "agents": {"defaults": 3}, "gateway": {"mode": "remote", "auth": {"mode": "password", "token": ""}}})",
       R"({"agents":{"defaults":{"model":{"primary":"p/c"}}},"gateway":{"auth":{"mode":"token","token":"T"},"mode":"remote"},"models":{"providers":[1]}})"},
      {R"({"models": {"providers": {"p": "text"}}, "agents": {"defaults": {"model": {"primary": ""}}}, "gateway": {"mode": null, "auth": {"token": 7}}})",
       R"({"agents":{"defaults":{"model":{"primary":"p/c"}}},"gateway":{"auth":{"mode":"token","token":"T"},"mode":null},"models":{"providers":{"p":{"api":"A","apiKey":"k","authHeader":true,"baseUrl":"B","models":[]}}}})"},
      // An existing default (text form, naming any provider) stays.
      {R"({"agents": {"defaults": {"model": "z/y"}}, "gateway": {"auth": {"token": "keep"}}})",
       R"({"agents":{"defaults":{"model":"z/y"}},"gateway":{"auth":{"mode":"token","token":"keep"},"mode":"local"},"models":{"providers":{"p":{"api":"A","apiKey":"k","authHeader":true,"baseUrl":"B","models":[]}}}})"},
  };
  for (const auto& c : cases) {
    json doc = json::parse(c.before);
    pe::configure_provider(doc, {"p", "k", "A", "B", true, json::array(), "c"}, "T");
    // dump() sorts keys, so the expected texts are in sorted order.
    EXPECT_EQ(doc.dump(), c.after) << c.before;
  }
  // A root that is not an object is left alone, and the edit reports false.
  json root = json::array({1});
  EXPECT_FALSE(pe::configure_provider(root, provider("p", json::array()), kToken));
  EXPECT_EQ(root, json::array({1}));
}

TEST(UpdateKeyEdit, SetsOnlyTheKeyOfAnExistingProvider) {
  json doc = json::parse(
      R"({"models": {"providers": {"p": {"apiKey": "old", "baseUrl": "B", "api": "A", "authHeader": true, "models": [1]}, "n": null, "s": "x"}}})");
  json want = doc;
  want["models"]["providers"]["p"]["apiKey"] = "new";
  // A null provider entry becomes an object holding only the key.
  want["models"]["providers"]["n"] = {{"apiKey", "new"}};
  EXPECT_TRUE(pe::update_key(doc, "p", "new"));
  EXPECT_TRUE(pe::update_key(doc, "n", "new"));
  EXPECT_EQ(doc, want);
  // In each of these documents, providers is missing or of the wrong kind, or holds only "P",
  // which does not match "p". Each refusal leaves the document unchanged.
  for (const char* d : {"{}", "[]", R"({"models": 1})", R"({"models": {"providers": []}})",
                        R"({"models": {"providers": {"P": {}}}})"}) {
    json x = json::parse(d);
    auto r = pe::update_key(x, "p", "new");
    ASSERT_FALSE(r) << d;
    EXPECT_EQ(r.error(), "未找到该提供商");
    EXPECT_EQ(x, json::parse(d));
  }
  // A provider stored as text counts as not found.
  auto r = pe::update_key(doc, "s", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "未找到该提供商");
}

TEST(DeleteModelEdit, DefaultGuardAndProviderRemoval) {
  // %s takes the default model in object, text or null form. The 2048-byte buffer holds the filled
  // template.
  const char* base = R"({"agents": {"defaults": {"model": %s}}, "models": {"providers": {
      "deepseek": {"apiKey": "k", "models": [{"id": "deepseek-v4-pro"}, {"id": "deepseek-v4-flash"}, {"id": "deepseek-v4-flash"}]},
      "other": {"apiKey": "k", "models": [{"id": "deepseek-v4-pro"}]},
      "empty": {"apiKey": "k", "models": []},
      "bare": {"apiKey": "k"},
      "odd": 5,
      "a": {"models": [{"id": "b/c"}, {"id": "x"}]}}}})";
  auto doc_with = [&](const char* def) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, base, def);
    return json::parse(buf);
  };
  struct {
    const char* def;
    const char* provider;
    const char* model;
    bool refused;
    const char* left;  // which of a, deepseek and other are still there
  } cases[] = {
      {R"({"primary": "deepseek/deepseek-v4-pro"})", "deepseek", "deepseek-v4-pro", true, ""},
      {R"("deepseek/deepseek-v4-pro")", "deepseek", "deepseek-v4-pro", true, ""},
      {R"("a/b/c")", "a", "b/c", true, ""},
      {R"("a/b/c")", "a", "b", false, "a deepseek other"},
      {R"("deepseek/deepseek-v4-pro")", "deepseek", "deepseek-v4-flash", false, "a deepseek other"},
      {R"("deepseek/deepseek-v4-pro")", "other", "deepseek-v4-pro", false, "a deepseek"},
      {R"("deepseekdeepseek-v4-pro")", "other", "deepseek-v4-pro", false, "a deepseek"},
      {R"("")", "missing", "m", false, "a deepseek other"},
      {R"(null)", "empty", "nope", false, "a deepseek other"},
  };
  for (const auto& c : cases) {
    json doc = doc_with(c.def);
    json before = doc;
    auto r = pe::delete_model(doc, c.provider, c.model);
    if (c.refused) {
      ASSERT_FALSE(r) << c.def;
      EXPECT_EQ(r.error(), "默认模型不可删除，请先切换默认");
      EXPECT_EQ(doc, before);
      continue;
    }
    ASSERT_TRUE(r) << c.def << " " << c.model;
    for (std::string id : {"a", "deepseek", "other"})
      EXPECT_EQ(doc["models"]["providers"].contains(id), std::string(c.left).find(id) != std::string::npos)
          << c.provider << "/" << c.model << " " << id;
  }
  json doc = doc_with("null");
  // Both stored copies of deepseek-v4-flash go, leaving only deepseek-v4-pro.
  ASSERT_TRUE(pe::delete_model(doc, "deepseek", "deepseek-v4-flash"));
  EXPECT_EQ(doc["models"]["providers"]["deepseek"]["models"], json::parse(R"([{"id": "deepseek-v4-pro"}])"));
  // Entries with an empty model list, no model list or a non-object value are removed, even when
  // the named model is not among them.
  for (const char* p : {"empty", "bare", "odd"}) {
    ASSERT_TRUE(pe::delete_model(doc, p, "none"));
    EXPECT_FALSE(doc["models"]["providers"].contains(p)) << p;
  }
  json root = json::array({1});
  // A non-object root is a successful no-op.
  EXPECT_TRUE(pe::delete_model(root, "p", "m"));
  EXPECT_EQ(root, json::array({1}));
}

TEST(DefaultAndAgentModelEdits, WriteTheSelectionObject) {
  struct {
    const char* before;
    const char* after;
  } defaults[] = {
      {"{}", R"({"agents":{"defaults":{"model":{"primary":"p/m"}}}})"},
      {R"({"agents": {"defaults": {"model": "old/x", "other": 1}, "list": []}})",
       R"({"agents":{"defaults":{"model":{"primary":"p/m"},"other":1},"list":[]}})"},
      {R"({"agents": {"defaults": {"model": {"primary": "a/b", "fallbacks": ["c"]}}}})",
       R"({"agents":{"defaults":{"model":{"primary":"p/m"}}}})"},
      {R"({"agents": [1]})", R"({"agents":{"defaults":{"model":{"primary":"p/m"}}}})"},
      {R"({"agents": {"defaults": "x"}})", R"({"agents":{"defaults":{"model":{"primary":"p/m"}}}})"},
      {"[1]", "[1]"},
  };
  for (const auto& c : defaults) {
    json doc = json::parse(c.before);
    pe::set_default_model(doc, "p", "m");
    EXPECT_EQ(doc.dump(), c.after) << c.before;
  }
  struct {
    const char* before;
    const char* after;
  } agents[] = {
      {"{}", R"({"agents":{"entries":{"my-bot":{"model":{"primary":"p/m"}}}}})"},
      {R"({"agents": "x"})", R"({"agents":{"entries":{"my-bot":{"model":{"primary":"p/m"}}}}})"},
      {R"({"agents": {"defaults": {"model": "d/m"}, "entries": []}})",
       R"({"agents":{"defaults":{"model":"d/m"},"entries":{"my-bot":{"model":{"primary":"p/m"}}}}})"},
      {R"({"agents": {"entries": {"my-bot": {"agentDir": "D", "name": "N", "workspace": "W", "model": "old"}, "x": {}}}})",
       R"({"agents":{"entries":{"my-bot":{"agentDir":"D","model":{"primary":"p/m"},"name":"N","workspace":"W"},"x":{}}}})"},
      {R"({"agents": {"entries": {"my-bot": null}}})",
       R"({"agents":{"entries":{"my-bot":{"model":{"primary":"p/m"}}}}})"},
      {R"({"agents": {"entries": {"my-bot": [1]}}})",
       R"({"agents":{"entries":{"my-bot":{"model":{"primary":"p/m"}}}}})"},
      {"[1]", "[1]"},
  };
  for (const auto& c : agents) {
    json doc = json::parse(c.before);
    // nfc_fold_key turns "My-Bot" into the "my-bot" key seen in every expected text.
    pe::set_agent_model(doc, nfc_fold_key("My-Bot"), "p", "m");
    EXPECT_EQ(doc.dump(), c.after) << c.before;
  }
}
