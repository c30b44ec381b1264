// The in-memory edits of "openclaw.json" behind the provider and model commands. Each touches only
// its own keys and leaves a document whose root is not an object as it is; the commands run them
// inside the shared edit cycle.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro::provider_edits {

// configure_ai_provider's values after the built-in defaults filled the gaps.
struct Provider {
  std::string id;
  std::string api_key;
  std::string api;
  std::string base_url;
  bool auth_header = false;
  nlohmann::json models;          // array of model objects
  std::string default_candidate;  // model id to make the default when none is set; empty for none
};

// Stores the provider, the first default model and the gateway section. The token is used only
// when the gateway has none; the answer says whether it was.
bool configure_provider(nlohmann::json& doc, const Provider& p, const std::string& new_token);

// Replaces the stored key; "未找到该提供商" when there is no such provider.
Result<void> update_key(nlohmann::json& doc, const std::string& provider, const std::string& api_key);

// Removes the model (every copy) and a provider left without models; the default model is refused.
Result<void> delete_model(nlohmann::json& doc, const std::string& provider, const std::string& model_id);

// A command's answer after the edit cycle: "ok" (with the reload line) when written, `declined`
// when the edit refused, else the failure (edit_error: the file named when it cannot be read or
// parsed, "读取配置失败: ", "写入配置失败: ").
Result<std::string> answer(const EditOutcome& out, const std::string& declined);

// Makes {"primary": "provider/model"} the default model.
void set_default_model(nlohmann::json& doc, const std::string& provider, const std::string& model_id);

// Gives one agent (by its folded key) the model {"primary": "provider/model"}.
void set_agent_model(nlohmann::json& doc, const std::string& agent_key, const std::string& provider,
                     const std::string& model_id);

}  // namespace ulmaro::provider_edits
