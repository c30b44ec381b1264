// What a gateway runtime folder tells of the gateway's plugins: the installable ones its catalogs name,
// the ones it carries, and which of them a configuration has the gateway fetch from the registry at its
// start. The selection follows the gateway's own start-up repair of missing configured plugins.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/files.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The catalogs hold tens of kilobytes, a manifest a few: far more was not written by the gateway's makers.
constexpr std::size_t kCatalogLimit = 4u << 20;
// 4u << 20 is 4 MiB and 1u << 20 is 1 MiB; these are the size limits passed to read_file for a
// catalog and for a manifest.
constexpr std::size_t kManifestLimit = 1u << 20;
// Folders looked at in one plugin folder (the runtime carries about sixty).
constexpr int kFolderLimit = 1024;

// The gateway reads all three; the channel catalog names no provider or search service, but an entry
// under plugins.entries selects its plugins as well.
constexpr const char* kCatalogs[] = {"official-external-channel-catalog.json",
                                     "official-external-provider-catalog.json",
                                     "official-external-plugin-catalog.json"};

// Providers whose requests the gateway's core (2026.8.1) hands to their plugin's own code whatever "api"
// says: without the plugin every chat answers 500 ("Unable to resolve bundled plugin public surface
// anthropic-vertex/api.js"). Every other provider of the catalogs answers as the plain entry we write.
constexpr std::string_view kServedOnlyByPlugin[] = {"anthropic-vertex"};

// Returns a pointer into v for the key, or null when v is not an object or lacks the key. The
// pointer is valid only while v is.
const json* member(const json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Walks nested keys and returns null at the first step that is missing or not an object. For
// example, {"a":{"b":1}} with {"a","b"} gives 1, and with {"a","b","c"} gives null.
const json* path_of(const json& v, std::initializer_list<std::string_view> keys) {
  const json* at = &v;
  for (auto k : keys)
    if (!(at = member(*at, k))) return nullptr;
  return at;
}

// A text trimmed of white space, as the gateway reads names; empty for anything else.
std::string trimmed(const json* v) {
  return v && v->is_string() ? std::string(trim_unicode_space(v->get_ref<const std::string&>()))
                             : std::string();
}
// ascii_lower changes only ASCII letters; non-ASCII letters keep their case.
std::string lowered(const json* v) { return ascii_lower(trimmed(v)); }

// Appends every string of the array that is non-empty after trimming, lowered when lower is set.
// Non-strings, blank strings and a non-array list add nothing.
void texts_of(const json* list, std::vector<std::string>& out, bool lower) {
  if (!list || !list->is_array()) return;
  for (const json& v : *list)
    if (auto t = lower ? lowered(&v) : trimmed(&v); !t.empty()) out.push_back(std::move(t));
}

// Reads the folder's openclaw.plugin.json with strict syntax. A failed read, a failed parse, or a
// missing or blank "id" all give nullopt.
std::optional<std::string> manifest_id(const fs::path& dir) {
  JsonFile f = json_file_from(read_file(dir / "openclaw.plugin.json", kManifestLimit), JsonSyntax::Strict);
  if (!f.ok()) return std::nullopt;
  auto id = trimmed(member(f.value, "id"));
  return id.empty() ? std::nullopt : std::optional(id);
}

// The manifest ids of the folders directly under `dir`.
void manifests_under(const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  // Stops quietly on the first iteration error, and looks at no more than kFolderLimit entries.
  fs::directory_iterator it(dir, ec);
  for (int n = 0; !ec && it != fs::directory_iterator() && n < kFolderLimit; it.increment(ec), ++n)
    if (auto id = manifest_id(it->path())) out.push_back(std::move(*id));
}

// True when dir's own manifest has the id or, with or_under, when a folder directly under it has.
// A folder without a manifest (nullopt) never matches.
bool holds(const fs::path& dir, std::string_view id, bool or_under) {
  if (manifest_id(dir) == id) return true;
  if (!or_under) return false;
  std::vector<std::string> ids;
  manifests_under(dir, ids);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Builds the catalog view of one entry. The id comes from openclaw.plugin.id, else
// openclaw.channel.id, else the first provider's id, else the top-level "id". The package comes
// from install.npmSpec, else "name".
RuntimePlugins::Catalogued catalogued_of(const json& entry) {
  RuntimePlugins::Catalogued c;
  for (auto at :
       {path_of(entry, {"openclaw", "plugin", "id"}), path_of(entry, {"openclaw", "channel", "id"})})
    if (c.id.empty()) c.id = trimmed(at);
  const json* providers = path_of(entry, {"openclaw", "providers"});
  if (c.id.empty() && providers && providers->is_array() && !providers->empty())
    c.id = trimmed(member((*providers)[0], "id"));
  if (c.id.empty()) c.id = trimmed(member(entry, "id"));
  c.package = trimmed(path_of(entry, {"openclaw", "install", "npmSpec"}));
  if (c.package.empty()) c.package = trimmed(member(entry, "name"));
  // Provider ids and aliases are lowered to match the lower-case selection. Environment variable
  // names keep their case, since they are looked up exactly as written.
  if (providers && providers->is_array())
    for (const json& p : *providers) {
      if (auto id = lowered(member(p, "id")); !id.empty()) c.providers.push_back(std::move(id));
      texts_of(member(p, "aliases"), c.providers, true);
      texts_of(member(p, "envVars"), c.provider_env, false);
    }
  if (const json* searches = path_of(entry, {"openclaw", "webSearchProviders"});
      searches && searches->is_array())
    for (const json& s : *searches) {
      if (auto id = trimmed(member(s, "id")); !id.empty()) c.searches.push_back(std::move(id));
      // A search service's variables count unless requiresCredential is exactly false; a missing
      // key or any other value keeps them.
      if (member(s, "requiresCredential") == nullptr || *member(s, "requiresCredential") != false)
        texts_of(member(s, "envVars"), c.search_env, false);
    }
  texts_of(path_of(entry, {"openclaw", "contracts", "mediaUnderstandingProviders"}), c.media, true);
  texts_of(path_of(entry, {"openclaw", "contracts", "speechProviders"}), c.speech, true);
  return c;
}

// What a configuration selects, read as the gateway reads it.
struct Selection {
  std::set<std::string> entries;          // plugins.entries keys not switched off
  std::set<std::string> blocked;          // switched off, or in plugins.deny
  std::set<std::string> model_providers;  // lower-case
  std::set<std::string> media_providers;  // lower-case
  std::optional<std::string> search;      // the web-search provider, when search is not switched off
  // This stays true unless tools.web.search.enabled is exactly false.
  bool search_on = true;
};

// "provider/model": the provider, as the gateway takes it from a model reference.
void add_provider_of_text(std::string_view ref, std::set<std::string>& out) {
  // For example, " OpenAI/gpt-4 " adds "openai". "gpt-4" (no slash) and "/x" (empty provider) add
  // nothing.
  ref = trim_unicode_space(ref);
  const auto slash = ref.find('/');
  if (slash == std::string_view::npos || slash == 0) return;
  if (auto provider = trim_unicode_space(ref.substr(0, slash)); !provider.empty())
    out.insert(ascii_lower(provider));
}
void add_provider_of_ref(const json* ref, std::set<std::string>& out) {
  if (ref && ref->is_string()) add_provider_of_text(ref->get_ref<const std::string&>(), out);
}

// A model setting: a reference, or {primary, fallbacks}.
void add_model_config(const json* v, std::set<std::string>& out) {
  if (!v) return;
  // A value that is neither a string nor an object adds nothing, because member returns null for
  // non-objects.
  if (v->is_string()) return add_provider_of_ref(v, out);
  add_provider_of_ref(member(*v, "primary"), out);
  if (const json* fallbacks = member(*v, "fallbacks"); fallbacks && fallbacks->is_array())
    for (const json& f : *fallbacks) add_provider_of_ref(&f, out);
}

// entry is true for a single agent's settings, which also read the exec reviewer and tts summary
// models; agents.defaults skips those two.
void add_agent_models(const json& agent, bool entry, std::set<std::string>& out) {
  if (!agent.is_object()) return;
  for (auto key : {"model", "utilityModel", "imageModel", "voiceModel", "pdfModel"})
    add_model_config(member(agent, key), out);
  for (auto kind : {"image", "video", "music"}) add_model_config(path_of(agent, {"mediaModels", kind}), out);
  add_provider_of_ref(path_of(agent, {"heartbeat", "model"}), out);
  add_model_config(path_of(agent, {"subagents", "model"}), out);
  add_provider_of_ref(path_of(agent, {"compaction", "model"}), out);
  add_provider_of_ref(path_of(agent, {"compaction", "memoryFlush", "model"}), out);
  if (const json* models = member(agent, "models"); models && models->is_object())
    for (const auto& [ref, _] : models->items()) add_provider_of_text(ref, out);
  if (entry) {
    add_model_config(path_of(agent, {"tools", "exec", "reviewer", "model"}), out);
    add_provider_of_ref(path_of(agent, {"tts", "summaryModel"}), out);
  }
}

Selection selection_of(const json& doc) {
  Selection s;
  if (const json* entries = path_of(doc, {"plugins", "entries"}); entries && entries->is_object())
    for (const auto& [key, entry] : entries->items()) {
      std::string id(trim_unicode_space(key));
      if (id.empty()) continue;
      // Only an "enabled" that is exactly false blocks a plugin. A key that is both listed here
      // and in plugins.deny lands in both sets, and blocked wins when the plugins to fetch are
      // chosen.
      const json* enabled = member(entry, "enabled");
      (enabled && *enabled == false ? s.blocked : s.entries).insert(std::move(id));
    }
  if (const json* deny = path_of(doc, {"plugins", "deny"}); deny && deny->is_array())
    for (const json& d : *deny)
      if (auto id = trimmed(&d); !id.empty()) s.blocked.insert(std::move(id));

  auto& models = s.model_providers;
  if (const json* profiles = path_of(doc, {"auth", "profiles"}); profiles && profiles->is_object())
    for (const auto& [_, profile] : profiles->items())
      if (auto p = lowered(member(profile, "provider")); !p.empty()) models.insert(std::move(p));
  if (const json* providers = path_of(doc, {"models", "providers"}); providers && providers->is_object())
    for (const auto& [id, _] : providers->items())
      if (auto p = ascii_lower(trim_unicode_space(id)); !p.empty()) models.insert(std::move(p));
  // Every key of modelByChannel counts as a provider name in itself, and the references in its
  // object value add their providers too.
  if (const json* by_channel = path_of(doc, {"channels", "modelByChannel"});
      by_channel && by_channel->is_object())
    for (const auto& [id, refs] : by_channel->items()) {
      if (auto p = ascii_lower(trim_unicode_space(id)); !p.empty()) models.insert(std::move(p));
      if (refs.is_object())
        for (const auto& [_, ref] : refs.items()) add_provider_of_ref(&ref, models);
    }
  add_model_config(path_of(doc, {"tools", "exec", "reviewer", "model"}), models);
  for (auto kind : {"image", "audio", "video"})
    add_provider_of_ref(path_of(doc, {"tools", "media", kind, "preferredModel"}), models);
  if (const json* agents = member(doc, "agents"); agents && agents->is_object()) {
    if (const json* defaults = member(*agents, "defaults")) add_agent_models(*defaults, false, models);
    // agents.list is read only when agents has no "entries" key; an "entries" that is not an
    // object means neither is read.
    if (const json* entries = member(*agents, "entries")) {
      if (entries->is_object())
        for (const auto& [_, agent] : entries->items()) add_agent_models(agent, true, models);
    } else if (const json* list = member(*agents, "list"); list && list->is_array()) {
      for (const json& agent : *list) add_agent_models(agent, true, models);
    }
  }
  if (const json* mappings = path_of(doc, {"hooks", "mappings"}); mappings && mappings->is_array())
    for (const json& m : *mappings) add_provider_of_ref(member(m, "model"), models);
  add_provider_of_ref(path_of(doc, {"hooks", "gmail", "model"}), models);
  add_provider_of_ref(path_of(doc, {"tts", "summaryModel"}), models);
  // Reads a voice block's model and tts summary model; a null block adds nothing.
  auto voice = [&](const json* v) {
    if (!v) return;
    add_provider_of_ref(member(*v, "model"), models);
    add_provider_of_ref(path_of(*v, {"tts", "summaryModel"}), models);
  };
  voice(path_of(doc, {"channels", "discord", "voice"}));
  if (const json* accounts = path_of(doc, {"channels", "discord", "accounts"});
      accounts && accounts->is_object())
    for (const auto& [_, account] : accounts->items()) voice(member(account, "voice"));

  if (const json* media = path_of(doc, {"tools", "media", "models"}); media && media->is_array())
    for (const json& m : *media)
      if (auto p = lowered(member(m, "provider")); !p.empty()) s.media_providers.insert(std::move(p));

  const json* search = path_of(doc, {"tools", "web", "search"});
  const json* search_enabled = search ? member(*search, "enabled") : nullptr;
  s.search_on = !(search_enabled && *search_enabled == false);
  // The provider is kept only while search is on. It is later compared case-sensitively with
  // c.searches, which are trimmed but not lowered.
  if (s.search_on)
    if (auto p = trimmed(search ? member(*search, "provider") : nullptr); !p.empty()) s.search = std::move(p);
  return s;
}

// True when any named variable is set to something other than white space.
bool any_set(const std::vector<std::string>& names, const EnvLookup& env) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    auto v = env(n);
    return v && !trim_unicode_space(*v).empty();
  });
}

// True when any of the ids is in wanted; both sides are expected to be lower-case when they are
// provider names.
bool meets(const std::vector<std::string>& ids, const std::set<std::string>& wanted) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return wanted.contains(id); });
}

}  // namespace

// Linear search that returns the first entry with that id, or null.
const RuntimePlugins::Catalogued* RuntimePlugins::find(std::string_view plugin_id) const {
  auto it = std::find_if(catalogued.begin(), catalogued.end(),
                         [&](const Catalogued& c) { return c.id == plugin_id; });
  return it == catalogued.end() ? nullptr : &*it;
}

// binary_search depends on carried being sorted, which read_runtime_plugins does before it
// returns.
bool RuntimePlugins::carries(std::string_view plugin_id) const {
  return std::binary_search(carried.begin(), carried.end(), plugin_id);
}

// Reads all three catalogs into catalogued and the manifest ids of the bundled and added plugins
// into carried. Any catalog that is missing, unreadable, malformed or without an "entries" array
// fails the whole read.
Result<RuntimePlugins> read_runtime_plugins(const fs::path& runtime_dir) {
  const fs::path package = runtime_dir / "openclaw";
  std::error_code ec;
  // Without this entry script, the folder is not taken as a gateway runtime.
  if (!fs::is_regular_file(package / "openclaw.mjs", ec))
    return error("运行环境 " + runtime_dir.string() + " 中没有 Gateway（openclaw/openclaw.mjs）");
  RuntimePlugins out;
  for (const char* name : kCatalogs) {
    const fs::path path = package / "scripts" / "lib" / name;
    JsonFile f = json_file_from(read_file(path, kCatalogLimit), JsonSyntax::Strict);
    if (!f.ok())
      return error("无法读取 Gateway 的插件目录 " + path.string() + "：" +
                   (f.status == JsonFile::Missing ? std::string("文件不存在") : f.error));
    const json* entries = member(f.value, "entries");
    if (!entries || !entries->is_array())
      return error("Gateway 的插件目录 " + path.string() + " 中没有 entries 列表");
    // Entries without an id are dropped. A repeated id keeps its first entry, so the catalogs
    // earlier in kCatalogs win.
    for (const json& entry : *entries)
      if (auto c = catalogued_of(entry); !c.id.empty() && !out.find(c.id))
        out.catalogued.push_back(std::move(c));
  }
  manifests_under(package / "dist" / "extensions", out.carried);
  manifests_under(runtime_dir / "plugins", out.carried);
  // Sorted so that carries() can use binary search.
  std::sort(out.carried.begin(), out.carried.end());
  return out;
}

// An unset variable gives nullopt; a set but empty one gives "".
std::optional<std::string> process_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Each load path may be a plugin folder itself or a folder of plugin folders, one level deep.
bool plugin_in_load_paths(const json& doc, std::string_view plugin_id) {
  const json* paths = path_of(doc, {"plugins", "load", "paths"});
  if (!paths || !paths->is_array()) return false;
  for (const json& p : *paths) {
    std::string text = trimmed(&p);
    // The gateway reads "~" as the home folder.
    if (text == "~" || text.starts_with("~/"))
      if (auto home = user_home_dir()) text = home->string() + text.substr(1);
    if (!text.empty() && holds(text, plugin_id, true)) return true;
  }
  return false;
}

bool plugin_present(const json& doc, const RuntimePlugins& runtime, std::string_view plugin_id) {
  // Checked in this order: carried by the runtime, under a load path, under the gateway home's
  // extensions folder, then inside an npm project.
  if (runtime.carries(plugin_id) || plugin_in_load_paths(doc, plugin_id)) return true;
  // Installed by the gateway itself: a folder of its own under extensions/, or an npm project under npm/.
  const fs::path home = openclaw_home();
  if (holds(home / "extensions", plugin_id, true)) return true;
  const auto* c = runtime.find(plugin_id);
  // Without a catalog package name, no npm project folder can be matched.
  if (!c || c->package.empty()) return false;
  std::error_code ec;
  fs::directory_iterator it(home / "npm" / "projects", ec);
  for (int n = 0; !ec && it != fs::directory_iterator() && n < kFolderLimit; it.increment(ec), ++n)
    if (holds(it->path() / "node_modules" / c->package, plugin_id, false)) return true;
  return false;
}

// Lists, sorted, the catalogued plugins that the configuration selects, that are not blocked, and
// that are found nowhere on disk. These are the ones the gateway would fetch when it starts.
std::vector<std::string> plugins_fetched_at_start(const json& doc, const RuntimePlugins& runtime,
                                                  const EnvLookup& env) {
  std::vector<std::string> out;
  // With plugins switched off as a whole, nothing is fetched.
  if (const json* on = path_of(doc, {"plugins", "enabled"}); on && *on == false) return out;
  const Selection s = selection_of(doc);
  for (const auto& c : runtime.catalogued) {
    // A plugin is selected by an entry, by a model or media provider it serves, by a media or
    // speech contract, by the configured search provider, or by any of its environment variables
    // being set. Search variables count only while search is on.
    const bool selected =
        s.entries.contains(c.id) || meets(c.providers, s.model_providers) ||
        meets(c.providers, s.media_providers) || any_set(c.provider_env, env) ||
        meets(c.media, s.media_providers) || meets(c.speech, s.model_providers) ||
        (s.search && std::find(c.searches.begin(), c.searches.end(), *s.search) != c.searches.end()) ||
        (s.search_on && any_set(c.search_env, env));
    // A blocked plugin is never fetched, even when selected; a plugin already present needs no
    // fetch.
    if (selected && !s.blocked.contains(c.id) && !plugin_present(doc, runtime, c.id)) out.push_back(c.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<RuntimePlugins> runtime_plugins_for(const std::optional<fs::path>& runtime_dir,
                                                  std::string_view who) {
  // Without a runtime folder there is nothing to check, and nothing is logged.
  if (!runtime_dir) return std::nullopt;
  auto runtime = read_runtime_plugins(*runtime_dir);
  if (!runtime) {
    // A failed read is logged under who and treated like having no runtime, so callers skip the
    // plugin checks instead of failing.
    log::warn(log::gateway_module, "{}: plugins the gateway fetches at its start not checked: {}", who,
              runtime.error());
    return std::nullopt;
  }
  return std::move(*runtime);
}

void log_fetched_plugins(std::string_view who, const FetchedPlugins& fetched) {
  // Plugins that were switched off are reported as info. Plugins that were left on are a warning,
  // because an offline gateway will not start with them.
  if (!fetched.switched_off.empty())
    log::info(
        log::gateway_module,
        "{}: plugins the gateway would fetch at its start switched off (the runtime does not carry them): {}",
        who, fmt::join(fetched.switched_off, ", "));
  if (!fetched.kept.empty())
    log::warn(
        log::gateway_module,
        "{}: plugins the runtime does not carry, left on in openclaw.json: {}; the gateway fetches them at "
        "its start and, offline, refuses to start",
        who, fmt::join(fetched.kept, ", "));
}

// Applies only to providers listed in kServedOnlyByPlugin, matched after trimming and lowering.
// Returns the refusal text when the provider's plugin is absent, and nullopt otherwise.
std::optional<std::string> provider_needs_absent_plugin(const json& doc, const RuntimePlugins& runtime,
                                                        std::string_view provider) {
  const std::string id = ascii_lower(trim_unicode_space(provider));
  if (std::find(std::begin(kServedOnlyByPlugin), std::end(kServedOnlyByPlugin), id) ==
      std::end(kServedOnlyByPlugin))
    return std::nullopt;
  std::string plugin = id;
  // Later matches overwrite earlier ones, so the last catalog entry naming the provider is used.
  // When no entry names it, the provider's own id is taken as the plugin id.
  for (const auto& c : runtime.catalogued)
    if (std::find(c.providers.begin(), c.providers.end(), id) != c.providers.end()) plugin = c.id;
  if (plugin_present(doc, runtime, plugin)) return std::nullopt;
  return "提供商 " + std::string(provider) + " 只能通过 Gateway 插件 " + plugin +
         " 使用，而该插件未随乌玛罗提供：未保存。请选择其他提供商，或以自定义（OpenAI 兼容）方式填写其 API "
         "地址";
}

}  // namespace ulmaro
