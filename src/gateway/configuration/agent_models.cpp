// The default model for all agents and the model of one agent.
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/configuration/provider_edits.hpp"

namespace ulmaro {

using json = nlohmann::json;

namespace {

// Compares single bytes, so every byte of a multi-byte UTF-8 character fails the test, and
// check_agent_id_exact therefore refuses any id that is not plain ASCII.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// These are the five blocks of combining marks that nfc_fold_key drops from a lookup key. For
// example, U+0301 lies in the first block.
bool is_combining_mark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

Result<std::string> check_agent_id_exact(std::string_view id) {
  if (id.empty()) return error("Agent ID 不能为空");
  static const std::string rule = "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";
  // The length is counted in bytes. That equals characters here because only ASCII passes the loop
  // below: 64 characters pass and 65 fail.
  if (id.size() > 64) return error(rule);
  // The first character has its own rule, so "a_" passes while "_a" and "-a" fail, even though the
  // loop below accepts "_" and "-" anywhere.
  if (!is_ascii_alnum(id.front())) return error(rule);
  for (char c : id)
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return error(rule);
  return std::string(id);
}

// The answer is the trimmed id, so " main " becomes "main". check_agent_id_exact would refuse "
// main " as it stands.
Result<std::string> check_agent_id(std::string_view text) {
  // Ill-formed text cannot be trimmed by characters; it fails the rule anyway.
  return check_agent_id_exact(is_utf8(text) ? trim_unicode_space(text) : text);
}

std::string nfc_fold_key(std::string_view agent_id) {
  std::string out;
  out.reserve(agent_id.size());
  // next_char moves pos past one whole character. The slice from start to pos therefore copies
  // that character's original bytes, and skipping a mark with continue still makes progress. For
  // example, "Ae" followed by U+0301 folds to "ae".
  for (std::size_t pos = 0; pos < agent_id.size();) {
    std::size_t start = pos;
    char32_t c = next_char(agent_id, pos);
    if (is_combining_mark(c)) continue;
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else
      out.append(agent_id.substr(start, pos - start));
  }
  return out;
}

nlohmann::ordered_json get_agent_model_in(const json& doc, const std::string& agent_id) {
  const json* entry = nullptr;
  if (doc.is_object()) {
    auto agents = doc.find("agents");
    if (agents != doc.end() && agents->is_object()) {
      auto entries = agents->find("entries");
      if (entries != agents->end() && entries->is_object()) {
        // The lookup uses the folded key, the same key set_agent_model stores under, so asking for
        // "Main" finds the entry written for "main".
        auto it = entries->find(nfc_fold_key(agent_id));
        if (it != entries->end()) entry = &*it;
      }
    }
  }
  const json* model = nullptr;
  if (entry && entry->is_object()) {
    auto it = entry->find("model");
    if (it != entry->end()) model = &*it;
  }
  std::optional<std::string> own;
  if (model) {
    const json* text = model;
    // An object form counts only through its "primary" field. A bare value is used as the text
    // itself.
    if (model->is_object()) {
      auto p = model->find("primary");
      text = p == model->end() ? nullptr : &*p;
    }
    // A value that is not a string, or is empty, gives no model of the agent's own, so the default
    // model is used instead.
    if (text && text->is_string() && !text->get_ref<const std::string&>().empty())
      own = text->get<std::string>();
  }
  if (!own) own = read_default_model(doc);
  nlohmann::ordered_json answer;
  answer["model"] = own ? nlohmann::ordered_json(*own) : nlohmann::ordered_json(nullptr);
  // An entry that names a model overrides the default even when that model is unusable.
  answer["overridden"] = model != nullptr;
  return answer;
}

Result<std::string> set_default_model(const std::string& provider, const std::string& model_id) {
  if (provider.empty() || model_id.empty()) return error("provider 和 model_id 不能为空");
  auto out =
      edit_openclaw_json({.create_dir = true, .missing_as_empty = true, .atomic = false}, [&](json& doc) {
        provider_edits::set_default_model(doc, provider, model_id);
        return true;
      });
  return provider_edits::answer(out, {});
}

Result<std::string> set_agent_model(const std::string& agent_id, const std::string& provider,
                                    const std::string& model_id) {
  if (agent_id.empty() || provider.empty() || model_id.empty())
    return error("agent_id、provider 和 model_id 不能为空");
  // The id is checked as given, with nothing trimmed, so " main" is refused here.
  if (auto id = check_agent_id_exact(agent_id); !id) return id;
  // Because the check above admits only ASCII, folding here only lowers capitals: "Main" becomes
  // the key "main".
  std::string key = nfc_fold_key(agent_id);
  auto out =
      edit_openclaw_json({.create_dir = true, .missing_as_empty = true, .atomic = false}, [&](json& doc) {
        provider_edits::set_agent_model(doc, key, provider, model_id);
        return true;
      });
  return provider_edits::answer(out, {});
}

Result<nlohmann::ordered_json> get_agent_model(const std::string& agent_id) {
  // The id rule is checked before the file is read, so a bad id fails even when openclaw.json
  // cannot be used.
  if (auto id = check_agent_id_exact(agent_id); !id) return error(id.error());
  auto doc = read_openclaw_json_for_page();
  if (!doc) return error(doc.error());
  return get_agent_model_in(*doc, agent_id);
}

}  // namespace ulmaro
