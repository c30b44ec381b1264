// Secrets the pages keep in the desktop keyring (the Secret Service), one text per key, instead of in
// the configuration directory. Without a running Secret Service every call fails with an error text,
// and the caller keeps nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ulmaro {

// Stores `secret` under `key`, replacing an earlier one; an empty secret removes it.
// Errors: "无效的密钥名: <key>", "secret 不能包含换行符" / "secret 不能包含空字符", "钥匙环不可用: <reason>".
Result<void> keyring_store_secret(std::string_view key, std::string_view secret);

// The secret stored under `key`, or nothing when none is stored.
// Errors: "无效的密钥名: <key>", "钥匙环不可用: <reason>".
Result<std::optional<std::string>> keyring_read_secret(std::string_view key);

}  // namespace ulmaro
