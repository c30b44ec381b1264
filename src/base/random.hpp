// Random values from the kernel's cryptographic source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace ulmaro {

// A random version-4 UUID as 32 lower-case hexadecimal digits without hyphens; an error text when
// the kernel's random source fails.
Result<std::string> random_uuid_hex();

// Fills `out` from the kernel's random source; an error text when it fails.
Result<void> random_fill(std::span<std::uint8_t> out);

}  // namespace ulmaro
