// Configuration and model providers: where the application and the gateway keep their files, the
// key/value settings of the page, the one edit cycle every writer of openclaw.json goes through,
// providers and models, web search, video models and WeCom accounts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "base/result.hpp"

namespace ulmaro {

// ---- Paths ----

// The gateway's home: $OPENCLAW_HOME (trimmed) + ".openclaw", else ~/.openclaw, else the relative
// "~/.openclaw". Creates nothing.
std::filesystem::path openclaw_home();

// openclaw_home() / "openclaw.json".
std::filesystem::path openclaw_json_path();

// The application's configuration directory ~/.ulmaro (relative ".ulmaro" without a home), made on
// every call, moving a legacy ~/.corvel into place the first time. Never fails.
std::filesystem::path corvel_config_dir();

// ---- Writing JSON files ----

// One process-wide lock around every read-edit-write and every atomic write of a configuration
// file, so two writers in this process never interleave. Recursive: an edit may write a sibling.
std::recursive_mutex& config_write_lock();

// Holds config_write_lock() and the advisory lock the other processes of ours take around their
// edits of openclaw.json, for a change of several files no other writer may come between; the
// edits made while it is held reuse it.
class ConfigEditLock {
 public:
  ConfigEditLock();
  ~ConfigEditLock();
  ConfigEditLock(const ConfigEditLock&) = delete;
  ConfigEditLock& operator=(const ConfigEditLock&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> in_process_{config_write_lock()};
};

// Writes the value pretty-printed through write_file_atomic, owner-only (the files it writes hold
// keys and secrets). Failures are logged; the result may be ignored.
Result<void> atomic_write_json(const std::filesystem::path& path, const nlohmann::json& value);
// The same for a small state file of ours in the configuration directory, which no user keeps
// elsewhere: a link in its place is replaced itself, never written through.
Result<void> write_state_json(const std::filesystem::path& path, const nlohmann::json& value);

// ---- The edit cycle of openclaw.json (and of other JSON documents edited the same way) ----

struct EditOptions {
  bool create_dir = false;       // create the file's directory (failure ignored) before reading
  bool missing_as_empty = true;  // a missing file is {}; otherwise the edit is skipped
  bool atomic = false;           // write through atomic_write_json, which logs its own failures
};

struct EditOutcome {
  enum Status {
    Written,        // the whole document was written back
    Declined,       // the edit function asked not to write
    Missing,        // no file and missing_as_empty was false
    Unreadable,     // exists but cannot be read as UTF-8 text (left untouched)
    Unparsable,     // exists but is not one JSON document (left untouched)
    HoldsComments,  // the edit would write, but the file holds comments a rewrite drops (left untouched)
    WriteFailed,    // serialising or writing failed; `error` holds the text
    KeptChanging,   // another writer replaced the file between the read and the rename at every try
  };
  Status status = Written;
  std::string error;  // unusable_file_text for a file that is there but unusable, else the system's text
  bool written() const { return status == Written; }
};

// The edit function changes only its own keys of the document (any kind of root) and returns
// whether to write the result. It may be called again, on the file as another writer left it: what it
// tells its caller is set afresh on every call.
using EditFn = std::function<bool(nlohmann::json& doc)>;

// Reads the whole file (JSON5, as the gateway reads it), edits it in memory and replaces it whole
// (write_file_atomic, owner-only: the document holds keys and the gateway token), under
// config_write_lock() and, for the other processes of ours, an advisory lock on "openclaw.json.lock" in
// the configuration directory. A file that exists but cannot be read as UTF-8 or parsed is never
// replaced, nor one holding comments (the rewrite would drop them; other JSON5 forms lose nothing).
// Just before its rename the file must still be the one read: a file another writer (a hand edit)
// replaced meanwhile is read and edited again, up to a few times (KeptChanging, naming the file).
EditOutcome edit_json_file(const std::filesystem::path& path, const EditOptions& options, const EditFn& edit);

// A command's error text for an edit that failed: unusable_file_text for a file that cannot be read
// or parsed, else "读取配置失败: " or "写入配置失败: " and the cause. Nothing for Written and
// Declined, which each command answers in its own words.
std::optional<std::string> edit_error(const EditOutcome& out);

// What every reader and writer of a configuration file answers when the file is there but cannot be
// used: its path and, for a syntax error, the line and column where the parser stopped. Nothing for
// a file that parsed or is missing.
std::optional<std::string> unusable_file_text(const std::filesystem::path& path, const JsonFile& file);

// What a write answers instead of rewriting a file that parsed but holds hand-written comments: its
// path and the first comment's line. Nothing for a file without comments.
std::optional<std::string> comments_kept_text(const std::filesystem::path& path, const JsonFile& file);

// edit_json_file on openclaw_json_path().
EditOutcome edit_openclaw_json(const EditOptions& options, const EditFn& edit);

// openclaw.json as a document (JSON5, as the gateway reads it), for readers (a missing or broken file
// gives its status).
JsonFile read_openclaw_json();

// openclaw.json for a command that shows it: the document (of a file the gateway reads that ours cannot
// hold whole, what could be read of it), {} when there is none, or the unusable_file_text of a file
// neither can read.
Result<nlohmann::json> read_openclaw_json_for_page();

// The INFO line the configuration commands write after each successful edit of openclaw.json.
void log_gateway_reload();

// ---- Key/value settings of the page (<config dir>/<key>.json) ----

// Keys are [A-Za-z0-9_-]* (the empty key names ".json").
bool is_valid_config_key(std::string_view key);

// The stored value; {} for an invalid key or a missing, unreadable or non-JSON file.
nlohmann::json read_corvel_config(std::string_view key);

// Stores the value pretty-printed through write_file_atomic, owner-only: the page keeps tokens and
// passwords here and names no key as secret. Errors: "无效的配置键: ", "创建配置目录失败: ",
// "序列化配置失败: ", "写入配置失败: ".
Result<void> write_corvel_config(std::string_view key, const nlohmann::json& value);

// chmod 0600 of the key's file. Errors: "无效的配置键: ", "设置权限失败: ".
Result<void> restrict_config_file(std::string_view key);

// ---- Providers and models --------------------------------------------------------------------

// One model of a provider, as the page sends it and as stored under the provider.
struct ModelDesc {
  std::string id;
  std::string name;
  bool reasoning = false;
  std::vector<std::string> input;
  std::int64_t contextWindow = 0;
  std::int64_t maxTokens = 0;
};

// From an object (by key; "id" and "name" required) or from an array of exactly the six fields in
// order. The error is the reason the page's argument could not be decoded.
Result<ModelDesc> decode_model_desc(const nlohmann::json& value);
// An object with all six keys, defaults included.
nlohmann::json encode_model_desc(const ModelDesc& model);
// The model as a provider entry in openclaw.json stores it: the gateway refuses the whole file for a
// context window or output limit that is not positive and for an empty name, so a limit left at 0
// (the custom entry sends only id and name) and an empty input list are left out for the gateway's
// own defaults, and an empty name becomes the id.
nlohmann::json gateway_model_entry(const ModelDesc& model);

// What a built-in provider fills in for the values the caller leaves out.
struct ProviderDefaults {
  std::string api;       // "openai-completions" or "anthropic-messages"
  std::string base_url;  // empty for a provider not in the table
  bool auth_header = false;
  nlohmann::json models;  // array of model objects with the six keys
};

// The built-in table of seven providers; an unknown identifier (compared byte for byte) gives
// "openai-completions", an empty base address, no vendor header and no models.
ProviderDefaults provider_defaults(std::string_view provider);

// The mask under which provider and web-search keys leave the native side: first 6 characters,
// "****", last 4 for keys of more than 8 characters; "已配置" otherwise. Counted in characters,
// on the key as stored.
std::string mask_api_key(std::string_view key);

// The default model of a parsed "openclaw.json": agents.defaults.model when it is a non-empty
// text, or its "primary" when that is a non-empty text.
std::optional<std::string> read_default_model(const nlohmann::json& doc);

// The lookup key of an agent identifier: combining marks dropped, ASCII capitals lowered, every
// other character kept (no normalisation).
std::string nfc_fold_key(std::string_view agent_id);

// configure_ai_provider's arguments (optional ones absent or null on the page).
struct ProviderConfig {
  std::string provider;
  std::string api_key;
  std::optional<std::string> base_url = {};
  std::optional<std::string> api_type = {};
  std::optional<bool> auth_header = {};
  std::optional<std::vector<ModelDesc>> models = {};
  std::optional<std::string> default_model = {};
};

// The refusal of a given base address that is not an http or https URL.
inline constexpr std::string_view kBadBaseUrl = "API 地址不是有效的 http 或 https 网址";

// Saves a provider (values left out come from provider_defaults), makes its first model the
// default when none is set, and ensures the gateway's token authentication. "ok" or the error. With
// the runtime folder the gateway starts from, the plugins it would fetch at its next start are switched
// off (switch_off_fetched_plugins) and a provider that cannot work without its absent plugin is refused
// (provider_needs_absent_plugin); without one, or when it cannot be read (logged), neither is checked:
// the fix-ups before the gateway's start check again.
Result<std::string> configure_ai_provider(const ProviderConfig& config,
                                          const std::optional<std::filesystem::path>& runtime_dir);
// Replaces a stored provider's key. "未找到该提供商" when there is none.
Result<std::string> update_ai_provider_key(const std::string& provider, const std::string& api_key);
// Removes every model of that id, and the provider when none is left; the default model is refused.
Result<std::string> delete_ai_model(const std::string& provider, const std::string& model_id);

// Every model of every keyed provider as rows {apiKeyMasked, isDefault, model, name, provider},
// default first; [] when there is no "openclaw.json". Each of the three reads the file as the gateway
// does (read_openclaw_json_for_page) and fails with unusable_file_text on one neither can read.
Result<nlohmann::json> list_ai_providers();
// The provider behind the default model, or {"configured": false}.
Result<nlohmann::json> get_ai_provider_config();
// Whether any provider has a key that is not blank.
Result<bool> has_ai_provider();

// list_ai_providers, get_ai_provider_config and has_ai_provider on a parsed "openclaw.json":
// every model of every keyed provider, masked, default first; the provider behind the default
// model or {"configured": false}; whether any provider has a key.
nlohmann::json list_ai_providers_in(const nlohmann::json& doc);
nlohmann::json get_ai_provider_config_in(const nlohmann::json& doc);
bool has_ai_provider_in(const nlohmann::json& doc);

// ---- Default and per-agent models ------------------------------------------------------------

// The agent-id rule, the same wherever an id names a folder or a configuration entry: the id as
// it stands (nothing trimmed), 1 to 64 ASCII letters, digits, "_" and "-", starting with a letter
// or digit. "Agent ID 不能为空" or the rule's text.
Result<std::string> check_agent_id_exact(std::string_view id);
// The same on the id trimmed of Unicode white space; the trimmed id is the answer.
Result<std::string> check_agent_id(std::string_view text);

// Make {"primary": "provider/modelId"} the default model, or the model of one agent (stored
// under its folded identifier). "ok" or the error.
Result<std::string> set_default_model(const std::string& provider, const std::string& model_id);
Result<std::string> set_agent_model(const std::string& agent_id, const std::string& provider,
                                    const std::string& model_id);
// The agent's own model, else the default model, else null; fails on an id that breaks the id rule
// (check_agent_id_exact), as set_agent_model does, and on a file that cannot be used.
Result<nlohmann::ordered_json> get_agent_model(const std::string& agent_id);
// get_agent_model on a parsed "openclaw.json": {"model": text or null, "overridden": bool}.
nlohmann::ordered_json get_agent_model_in(const nlohmann::json& doc, const std::string& agent_id);

// ---- Connection tests ------------------------------------------------------------------------

// "500 Internal Server Error"; an unregistered code gives "599 <unknown status code>".
std::string status_line(std::uint16_t status);
// The body as text (ill-formed bytes replaced), cut to at most max_bytes at a character boundary.
std::string body_excerpt(std::string_view body, std::size_t max_bytes);

// The model-list request of test_ai_connection.
struct ProbeRequest {
  std::string url;
  HeaderList headers;
};
// The base address (given, else the provider's; every trailing "/" removed) + "/models", with the
// key in the provider's header style; "请提供 API 地址" when there is no base address, kBadBaseUrl
// when it is not an http or https URL, the key's refusal when it holds a line break or NUL.
Result<ProbeRequest> provider_probe_request(std::string_view provider, const std::string& api_key,
                                            const std::optional<std::string>& base_url,
                                            std::optional<bool> auth_header);
// Asks the model list with the key (10 s limit): "连接成功", or the error text the page shows.
Result<std::string> test_ai_connection(std::string_view provider, const std::string& api_key,
                                       const std::optional<std::string>& base_url,
                                       std::optional<bool> auth_header);

// ---- Web search (keys in openclaw.json) ------------------------------------------------------

// Each key: absent keeps the stored one, a text sets it (trimmed; blank clears it). The first of
// minimax, deepseek-search, tavily with a key becomes the gateway's search provider. "ok" or the
// error text. With the runtime folder the gateway starts from, a key for a service whose plugin is not
// present (plugin_present) is refused, naming the service, and nothing is written; the plugins the gateway
// would fetch are switched off as configure_ai_provider does. Without a runtime folder, or one that
// cannot be read (logged), nothing is checked.
Result<std::string> configure_web_search(const std::optional<std::string>& minimax_key,
                                         const std::optional<std::string>& tavily_key,
                                         const std::optional<std::string>& deepseek_key,
                                         const std::optional<std::filesystem::path>& runtime_dir);
// The stored keys masked, per service, and the active provider; {"configured": false} when there
// is no file, unusable_file_text when neither the gateway nor we can read it (of a file only the
// gateway can hold whole, what could be read of it).
Result<nlohmann::json> get_web_search_config();
// Writes one search plug-in entry: its key, "enabled" when asked, the region when given.
void ensure_plugin_web_search(nlohmann::json& doc, const std::string& id, const std::string& key,
                              bool write_enabled, const std::optional<std::string>& region);

// ---- WeCom accounts (<config dir>/wecom_accounts.json and the "wecom" channel) ---------------

// One WeCom bot account, bound to a community bot and the local agent behind it.
struct WecomAccount {
  std::string accountId;
  std::string name;
  std::string botId;
  std::string secret;  // a credential, kept in clear as the gateway needs it
  std::optional<std::string> boundBotId;
  std::optional<std::string> boundAgentId;
};

// From an object by key or an array of four to six members in field order; the error is the reason.
Result<WecomAccount> decode_wecom_account(const nlohmann::json& value);
// All six keys in field order (absent ones as null).
nlohmann::ordered_json encode_wecom_account(const WecomAccount& account);
// The first broken account's text: blank or ill-formed id, duplicate id, blank name, bot id or secret.
Result<void> validate_wecom_accounts(const std::vector<WecomAccount>& accounts);
// Writes the channel, its accounts and the WeCom bindings to openclaw.json, with the load path and
// trust of the channel's plugin in `plugin_dir`, and the account file: one save, under one
// ConfigEditLock, the account file replaced last from a journal beside it. "ok" only when both were
// written; an openclaw.json whose root, "channels", "channels.wecom" or its "accounts" is of another
// kind is refused and neither file changes. An account that left the list keeps its entry in the
// channel with "enabled": false. Without a plugin folder the gateway knows no such channel and
// refuses the whole file: a list that adds or changes an account is refused and nothing is written;
// one that only removes accounts applies drop_wecom_channel (so the gateway starts again) and saves
// the list, "ok" for the empty list and otherwise an error saying the remaining accounts are not
// connected. An account added or changed whose bound agent the gateway's configuration lacks is refused
// (the account and the bot named) and neither file changes; one saved earlier as it is goes off, as
// switch_off_unloadable_wecom_bindings does. A deleted account's entry of another kind than an object
// becomes {"enabled": false}. An account a bot's deletion holds off (WecomHeldOff) stays off while the
// list holds it as saved; changed or deleted, it is let go.
Result<std::string> save_wecom_accounts(const std::vector<WecomAccount>& accounts,
                                        const std::optional<std::filesystem::path>& plugin_dir);
// A save killed between its two writes left its journal: applies it to openclaw.json (as the save
// would, with `plugin_dir`) and makes it the account file. Whether there was one to finish. A journal
// that cannot be read, whose list fails validate_wecom_accounts, that is older than the account file,
// or that adds or changes an account without a plugin (what a save now refuses) is removed and reported
// as the error, both files left as they are.
Result<bool> finish_interrupted_wecom_save(const std::optional<std::filesystem::path>& plugin_dir);
// The saved list; [] when the file is missing, broken, or holds one bad account. Never fails.
std::vector<WecomAccount> get_wecom_accounts();
// The saved list; [] when the file is missing, nothing when it cannot be read or holds one bad account
// (a list that says nothing about what the user saved).
std::optional<std::vector<WecomAccount>> read_saved_wecom_accounts();
// How the gateway keys a WeCom account id: white space (Unicode) trimmed at both ends, lower-cased. "Ops"
// and " ops" are one account to it, reported as "ops".
std::string wecom_account_key(std::string_view id);
// The object "channels"."wecom"."accounts" of a document, or nothing when the document has none of
// that kind.
const nlohmann::json* wecom_account_entries(const nlohmann::json& doc);
nlohmann::json* wecom_account_entries(nlohmann::json& doc);
// A saved WeCom account as openclaw.json (read as the gateway reads it, JSON5) has it now.
struct SavedWecomAccount {
  WecomAccount account;
  std::string key;       // wecom_account_key of its id
  bool written = false;  // an entry of openclaw.json's channel names it (under any spelling of the key)
  bool on = false;       // written, and neither the channel nor an entry of it says "enabled": false
};
// The saved list (the account file) with what openclaw.json says of each account, read as the gateway
// reads it (also a file the gateway reads that ours cannot hold whole); `unusable`: the
// unusable_file_text of an openclaw.json the gateway cannot read either (every account then counts as
// not written); `comments`: the comments_kept_text of one that holds comments, which no edit of ours
// rewrites.
struct SavedWecomAccounts {
  std::vector<SavedWecomAccount> accounts;
  std::optional<std::string> unusable;
  std::optional<std::string> comments;
};
SavedWecomAccounts read_saved_wecom_account_states();
// The gateway refuses the whole file for a binding whose agent is not in its configuration (the roster
// of agents.entries or agents.list, "main" always): such WeCom bindings go and their accounts' entries
// are switched off ("enabled": false), so that the gateway starts and the account waits, as the card
// shows, until it is bound again. The accounts of `saved` (the account file) whose bound agent is not in
// that roster are switched off too: the gateway drops a deleted agent's bindings itself, and would answer
// such an account with its default agent. One "account …, agent …" line per binding taken out and per
// saved account switched off.
std::vector<std::string> switch_off_unloadable_wecom_bindings(nlohmann::json& doc,
                                                              const std::vector<WecomAccount>& saved = {});
// The agent each WeCom account was last seen bound to by a binding of openclaw.json (a hand binding
// among them), by wecom_account_key: the gateway takes a deleted agent's bindings out with it, and only
// this says afterwards that such an account was bound. Kept in <config dir>/wecom_bound_agents.json.
using WecomBoundAgents = std::map<std::string, std::string>;
// What a switch-off of WeCom accounts whose agent is gone did.
struct WecomSwitchOff {
  std::vector<std::string> lines;  // one "account …, agent …" per binding taken out, per account switched off
  std::vector<std::string> keys;  // wecom_account_key of every account held off for its agent, also earlier
};
// switch_off_unloadable_wecom_bindings with `saved`, and an account `remembered` bound to an agent the
// roster lacks, that no binding of the document binds now, switched off as well. `remembered` becomes
// what the document binds now, with the accounts held off for their gone agent kept (those whose entry
// went are forgotten). Nothing changes without a roster.
WecomSwitchOff switch_off_wecom_accounts_without_agent_in(nlohmann::json& doc,
                                                          const std::vector<WecomAccount>& saved,
                                                          WecomBoundAgents& remembered);
// The same on openclaw.json, the account file and the remembered bindings, under one ConfigEditLock;
// each line switched off logged as `who`'s. Run at every start of the gateway (also of one kept
// running) and at every link: an agent deleted while the application was not there to switch its
// accounts off (killed before the gateway's answer) leaves them running for the default agent.
Result<WecomSwitchOff> switch_off_wecom_accounts_without_agent(std::string_view who);
// The accounts bound to the agent: by the account file's boundAgentId or by a WeCom binding of
// openclaw.json (a hand binding: the account as the channel's entry has it, boundAgentId the
// binding's agent when the file has none).
std::vector<WecomAccount> wecom_accounts_bound_to(std::string_view agent_id);
// Whether the gateway's roster in the document (agents.entries, else agents.list) is there and lacks
// the agent; "main" it never lacks.
bool gateway_roster_lacks_agent(const nlohmann::json& doc, std::string_view agent_id);
// When an agent is deleted: every WeCom account bound to it (a WeCom binding in openclaw.json, the
// account file's boundAgentId, or the remembered bindings) is switched off in the channel and its
// binding taken out, under one ConfigEditLock. The ids of the entries switched off; nothing to do
// without openclaw.json.
Result<std::vector<std::string>> switch_off_wecom_accounts_of_agent(std::string_view agent_id);
// The WeCom accounts a bot's deletion switched off, by wecom_account_key, with the agent deleted. A save
// keeps such an account off (and writes no binding for it: an agent made again under the deleted id is
// not its) while it lists it as saved and openclaw.json has it off; a save that changes its record (the
// user binds it anew) or deletes it lets it go. Kept in <config dir>/wecom_held_off.json.
using WecomHeldOff = std::map<std::string, std::string>;
WecomHeldOff read_wecom_held_off();
// What hold_off_wecom_accounts_of_agent switched off: each entry's "enabled" as it was (nothing when it
// had none), by the entry's id as written.
struct WecomHold {
  std::string agent;
  std::map<std::string, std::optional<nlohmann::json>> before;
};
// Before an agent is deleted: every WeCom account bound to it (by the account file's boundAgentId or by
// a binding of openclaw.json, a hand binding among them) is held off and its channel entry switched off,
// under one ConfigEditLock; the bindings stay, for the gateway to take out with the agent. An error (and
// nothing held) when openclaw.json cannot be read or written.
Result<WecomHold> hold_off_wecom_accounts_of_agent(std::string_view agent_id);
// The deletion refused: each entry `hold` switched off that is still off gets its "enabled" back, and
// the accounts are held off no more.
Result<void> release_wecom_hold(const WecomHold& hold);
// In a "channels.status" answer: each WeCom account reported off ("enabled": false) bound to an agent
// the roster of openclaw.json lacks (by the account file, a binding of openclaw.json or, when none binds
// it now, the remembered bindings), or held off for a deleted agent, gets "agentMissing": true, the cause
// the card names (a user's own switch-off has none). Nothing is marked when openclaw.json cannot be read
// or there is no roster.
void mark_wecom_accounts_without_agent(nlohmann::json& status);
// What a runtime without the WeCom plugin needs of openclaw.json to start: the "wecom" channel, its
// bindings, the plugin's load path and its entry's request for it taken out (a user's own "enabled":
// false stays). Whether anything changed.
bool drop_wecom_channel(nlohmann::json& doc);

// ---- Gateway plugins (plugins.load.paths and plugins.entries of openclaw.json) ----------------

// The WeCom channel plugin's id; the runtime carries it in plugins/<id>.
inline constexpr const char* kWecomPluginId = "wecom-openclaw-plugin";
// The plugin folder among the load paths and its entry enabled, other paths and entries kept; a
// user's own "enabled": false stays unless `needed` (saved accounts use the channel). Whether
// anything changed, or why the document has no place for them.
Result<bool> write_wecom_plugin_keys(nlohmann::json& doc, const std::filesystem::path& plugin_dir,
                                     bool needed);
// Load paths that name a runtime's WeCom plugin folder (of this installation or of one that moved)
// become `plugin_dir`, once; without a plugin they go. Whether anything changed.
bool retarget_wecom_plugin_path(nlohmann::json& doc, const std::optional<std::filesystem::path>& plugin_dir);
// Without the plugin in the runtime, an enabled entry has the gateway look the plugin up in its
// registry, and offline it refuses to start: the entry's "enabled": true goes, and the entry with it
// when nothing else is left; a user's own false stays. Whether anything changed.
bool withdraw_wecom_plugin_entry(nlohmann::json& doc);
// Whether a folder among the load paths holds the plugin (its manifest, in the folder itself or in a
// folder under it): the gateway then loads it from there, for the WeCom plugin without the runtime's.
bool plugin_in_load_paths(const nlohmann::json& doc, std::string_view plugin_id);
inline bool wecom_plugin_in_load_paths(const nlohmann::json& doc) {
  return plugin_in_load_paths(doc, kWecomPluginId);
}

// ---- What the gateway runtime carries, and what its gateway fetches at its start ---------------

// The plugins a runtime folder (openclaw/ and plugins/ under it) knows of: those the gateway's catalogs
// name as installable from the registry (openclaw/scripts/lib/official-external-*-catalog.json, the
// lists its own code is built from) and those it carries (openclaw/dist/extensions/*, plugins/*).
struct RuntimePlugins {
  struct Catalogued {
    std::string id;                         // the plugin's id, its key under plugins.entries
    std::string package;                    // the registry package the gateway installs
    std::vector<std::string> providers;     // model provider ids and aliases it serves, lower-case
    std::vector<std::string> provider_env;  // variables whose value selects it as a provider's plugin
    std::vector<std::string> searches;      // web-search provider ids it serves
    std::vector<std::string> search_env;    // variables whose value selects it as a search service
    std::vector<std::string> media;         // media-understanding provider ids it serves, lower-case
    std::vector<std::string> speech;        // speech provider ids it serves, lower-case
  };
  std::vector<Catalogued> catalogued;
  std::vector<std::string> carried;  // manifest ids of the plugin folders, sorted
  const Catalogued* find(std::string_view plugin_id) const;
  bool carries(std::string_view plugin_id) const;
};
// Reads the catalogs (each within a size limit) and the plugin folders' manifests. Fails, naming the
// file, when the folder holds no gateway package or a catalog cannot be read or parsed.
Result<RuntimePlugins> read_runtime_plugins(const std::filesystem::path& runtime_dir);

// Where a process's variables come from: the gateway inherits this process's environment.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> process_env(const std::string& name);

// Whether the gateway finds the plugin without fetching it: the runtime carries it, a load path holds
// it, or it is installed in the gateway's own plugin folders (extensions/, npm/ under its home).
bool plugin_present(const nlohmann::json& doc, const RuntimePlugins& runtime, std::string_view plugin_id);

// The plugins the runtime's gateway installs from the registry at its start for this document and the
// environment: every plugin of the catalogs that the configuration selects (an entry under
// plugins.entries, a model provider or alias of it named by a provider entry, an auth profile or a model
// reference, a media or speech provider, the web-search provider, or an environment variable of them),
// that neither plugins.deny nor an entry's "enabled": false blocks, and that is not present. Sorted.
// Offline, or where the registry serves no build it loads, such a start is refused.
std::vector<std::string> plugins_fetched_at_start(const nlohmann::json& doc, const RuntimePlugins& runtime,
                                                  const EnvLookup& env = process_env);

// The runtime folder's plugins for a check by `who`: nothing without a folder, or (logged as `who`'s
// warning) when it cannot be read; the caller then checks nothing.
std::optional<RuntimePlugins> runtime_plugins_for(const std::optional<std::filesystem::path>& runtime_dir,
                                                  std::string_view who);

// What switch_off_fetched_plugins did.
struct FetchedPlugins {
  std::vector<std::string> switched_off;  // entries given "enabled": false
  std::vector<std::string> kept;          // fetched all the same: a user's own "enabled" (or no room for one)
};
// Every plugin the gateway would fetch at its start gets "enabled": false in its entry, unless the entry
// says otherwise: a user's own "enabled" stays, except the search services' "enabled": true that
// configure_web_search writes itself. With the plugin off a provider runs as the plain entry we write.
FetchedPlugins switch_off_fetched_plugins(nlohmann::json& doc, const RuntimePlugins& runtime,
                                          const EnvLookup& env = process_env);
// One log line of `who`'s for the plugins switched off, and a warning for those the gateway fetches all
// the same (offline its start is refused). Nothing when both lists are empty.
void log_fetched_plugins(std::string_view who, const FetchedPlugins& fetched);

// A model provider the gateway's core serves only through its plugin's own code, whatever its "api"
// says, when that plugin is not present: the refusal naming it. Nothing for any other provider.
std::optional<std::string> provider_needs_absent_plugin(const nlohmann::json& doc,
                                                        const RuntimePlugins& runtime,
                                                        std::string_view provider);

// ---- Video-generation models (<config dir>/video.json) ---------------------------------------

// Stores the ordered list (the first is the default); an entry without a key keeps the stored key
// of the same provider and model. "ok" or the error text.
Result<std::string> set_video_config(const std::vector<nlohmann::json>& models);
// {"configured", "models": [{apiKeyMasked, isDefault, model, name, provider}]}; never fails.
nlohmann::json get_video_config();
// Probes the video service with the key (given, else stored): "连接成功" or the error text.
Result<std::string> test_video_model(const std::string& provider, const std::string& model,
                                     const std::optional<std::string>& api_key);
// Trimmed; "" when blank, "****" up to four characters, else "****" and the last four.
std::string mask_key(std::string_view key);
// The video service's base URL, the same for every provider.
std::string video_endpoint_for(std::string_view provider);
// Aims video_endpoint_for at a local stand-in. Only tests and the headless driver call it; the
// application never does, so its key can only ever go to the vendor.
void set_video_origin_for_tests(std::string origin);

}  // namespace ulmaro
