// Command rows: Gateway supervision: legacy clean-up, repairs, diagnostics and machine identity.
#include "app/command_table.hpp"

namespace ulmaro {

namespace {

const Command rows[] = {
    {"cleanup_legacy_systemd_unit_cmd", Mode::Async, [](App&, const Args& a) { return not_implemented(a); }},
    {"has_legacy_systemd_unit", Mode::Async, [](App&, const Args& a) { return not_implemented(a); }},
    {"run_support_fix", Mode::Sync,
     [](App&, const Args& a) {
       a.text("action");
       return not_implemented(a);
     }},
    {"get_support_status", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"get_gateway_diag", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"get_machine_hash", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"get_device_name", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
};

}  // namespace

std::span<const Command> supervisor_commands() { return rows; }

}  // namespace ulmaro
