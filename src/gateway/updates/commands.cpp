// Command rows: Application updates: platform, version check and installation.
#include "commands/command.hpp"

namespace ulmaro {

namespace {

const Command rows[] = {
    {"check_update", Mode::Async, [](App&, const Args& a) { return not_implemented(a); }},
    {"install_update", Mode::Async,
     [](App&, const Args& a) {
       a.text("downloadUrl"); a.text("password"); a.text("packageType");
       return not_implemented(a);
     }},
    {"get_platform", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
};

}  // namespace

std::span<const Command> updates_commands() { return rows; }

}  // namespace ulmaro
