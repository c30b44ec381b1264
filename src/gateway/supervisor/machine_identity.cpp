// This machine's identity and name, as the community service knows them.
#include "base/files.hpp"
#include "base/json_file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace fs = std::filesystem;

namespace ulmaro {

namespace {

// Firmware that fills in no real identifier reports one of these.
constexpr std::string_view kPlaceholderUuids[] = {"00000000-0000-0000-0000-000000000000",
                                                  "03000200-0400-0500-0006-000700080009"};

// The file's text trimmed; nothing when it cannot be read as text.
std::optional<std::string> read_trimmed(const fs::path& p) {
  auto r = read_file(p, 4096);  // an identifier is a line
  // A read error or bytes that are not valid UTF-8 give nullopt; an empty or blank file gives an
  // empty string, so every caller tests for emptiness itself.
  if (r.err != 0 || !is_utf8(r.bytes)) return std::nullopt;
  return std::string(trim_unicode_space(r.bytes));
}

fs::path device_json_path() { return corvel_config_dir() / "device.json"; }

std::string new_uuid() {
  std::string hex;
  if (auto r = random_uuid_hex())
    hex = *r;
  else if (auto k = read_trimmed("/proc/sys/kernel/random/uuid"))
    return *k;  // already hyphenated lower case
  // resize both pads and cuts the hex text to exactly 32 digits, which are then joined in groups
  // of 8, 4, 4, 4 and 12 with hyphens, the usual UUID text layout.
  hex.resize(32, '0');
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace

// Sources are tried in a fixed order and the first usable one wins: the DMI product UUID unless it
// is a firmware placeholder, then each machine-id file in the order given, then device_id in
// device.json, and last a new UUID written to device.json so that the third step finds it on later
// calls.
std::string machine_hash(const MachineIdentitySources& sources) {
  if (auto uuid = read_trimmed(sources.dmi_product_uuid); uuid && !uuid->empty()) {
    bool placeholder = false;
    for (auto p : kPlaceholderUuids) placeholder = placeholder || *uuid == p;
    if (!placeholder) {
      log::info(log::gateway_module, "machine_hash: using DMI product_uuid");
      return *uuid;
    }
  }
  for (const auto& file : sources.machine_id_files) {
    if (auto id = read_trimmed(file); id && !id->empty()) {
      log::info(log::gateway_module, "machine_hash: using {}", file.string());
      return *id;
    }
  }
  if (auto doc = read_json_file(device_json_path()); doc.ok() && doc.value.is_object()) {
    auto it = doc.value.find("device_id");
    if (it != doc.value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      log::info(log::gateway_module, "machine_hash: using corvel device_id");
      return it->get<std::string>();
    }
  }
  std::string id = new_uuid();
  persist_device_id(id);
  log::info(log::gateway_module, "machine_hash: generated new device_id: {}", id);
  return id;
}

std::string get_machine_hash(const MachineIdentitySources& sources) { return machine_hash(sources); }

void persist_device_id(const std::string& id) {
  fs::path path = device_json_path();  // makes the configuration directory
  auto doc = read_json_file(path);
  // Other members of device.json are kept; a file that cannot be read or is not an object is
  // replaced by an object holding only device_id.
  nlohmann::json obj = doc.ok() && doc.value.is_object() ? doc.value : nlohmann::json::object();
  obj["device_id"] = id;
  (void)atomic_write_json(path, obj);
  log::info(log::gateway_module, "machine_hash: persisted device_id to {}", path.string());
}

// The hostname file wins when it has non-blank text; the hostname command counts only when it
// exits with status 0 and its trimmed output is not empty, else the fixed name below is returned.
std::string get_device_name(const MachineIdentitySources& sources) {
  if (auto name = read_trimmed(sources.hostname_file); name && !name->empty()) {
    log::info(log::gateway_module, "device_name: from /etc/hostname = {}", *name);
    return *name;
  }
  if (auto r = run_tool("hostname", {}); r && r->status == 0) {
    if (auto name = trim_text(r->out); !name.empty()) {
      log::info(log::gateway_module, "device_name: from hostname cmd = {}", name);
      return name;
    }
  }
  log::warn(log::gateway_module, "device_name: unable to determine hostname");
  return "Unknown Device";
}

}  // namespace ulmaro
