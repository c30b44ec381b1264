#include "gateway/configuration/keyring.hpp"

#include <libsecret/secret.h>

#include "base/glib_ptr.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"

namespace ulmaro {

namespace {

// The looked-up secret: libsecret wipes its memory when it is released.
using SecretText = Owned<gchar, secret_password_free>;

// Items of this application carry its identifier as the schema name and the page's key as the one
// attribute, so they never collide with other programs' items.
const SecretSchema* schema() {
  static const SecretSchema s = {
      .name = "com.kelvane.corvel.Secret",
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

// Keys name items, so they are short plain names like the app-config keys.
bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Error unavailable(const ErrorOut& e) {
  std::string reason = e.message("unknown error");
  // The reason never holds the secret: it is a D-Bus or service error.
  log::warn(log::gateway_module, "keyring unavailable: {}", reason);
  return error("钥匙环不可用: " + reason);
}

}  // namespace

Result<void> keyring_store_secret(std::string_view key, std::string_view secret) {
  if (!valid_key(key)) return error("无效的密钥名: " + value_excerpt(key));
  // The Secret Service takes the secret as a C string: a NUL would store less than was given.
  if (auto s = check_single_line("secret", secret); !s) return error(s.error());
  std::string k(key);
  ErrorOut e;
  if (secret.empty()) {
    secret_password_clear_sync(schema(), nullptr, e.out(), "key", k.c_str(), nullptr);
    if (e) return unavailable(e);
    return {};
  }
  std::string s(secret);
  std::string label = "ulmaro: " + k;
  bool stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), s.c_str(),
                                           nullptr, e.out(), "key", k.c_str(), nullptr);
  if (e || !stored) return unavailable(e);
  return {};
}

Result<std::optional<std::string>> keyring_read_secret(std::string_view key) {
  if (!valid_key(key)) return error("无效的密钥名: " + value_excerpt(key));
  std::string k(key);
  ErrorOut e;
  SecretText found(secret_password_lookup_sync(schema(), nullptr, e.out(), "key", k.c_str(), nullptr));
  if (e) return unavailable(e);
  if (!found) return std::optional<std::string>{};
  return std::optional<std::string>(found.get());
}

}  // namespace ulmaro
