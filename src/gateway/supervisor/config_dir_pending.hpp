// Stand-in for the configuration directory until the configuration files land.
#pragma once
#include <filesystem>
namespace ulmaro {
std::filesystem::path corvel_config_dir();
}
