// Small host helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulmaro {

// "No such file or directory (os error 2)": the form every error text of ours ends with.
std::string sys_error(int err);

// Standard Base64 (RFC 4648, "+" and "/", padded, no line breaks).
std::string base64_encode(std::string_view bytes);

// The environment variable, or nullptr when unset.
const char* env_or_null(const char* name);

}  // namespace ulmaro
