// Command rows: Gateway supervision: legacy clean-up, repairs and machine identity.
#include "commands/command.hpp"
#include "gateway/supervisor/supervisor.hpp"

namespace ulmaro {

namespace {

// Each row names a command, gives its mode and a handler taking the App and the call's Args. Calls
// that return a Result go through to_answer, plain values are wrapped in json. Only the unit
// clean-up is given app.run_as_root, which it calls with the removal script.
const Command rows[] = {
    {"cleanup_legacy_systemd_unit_cmd", Mode::Async,
     [](App& app, const Args&) { return to_answer(cleanup_legacy_systemd_unit(app.run_as_root)); }},
    {"has_legacy_systemd_unit", Mode::Async,
     [](App&, const Args&) -> Answer { return json(detect_legacy_systemd_unit()); }},
    {"run_support_fix", Mode::Sync,
     [](App&, const Args& a) { return to_answer(run_support_fix(a.text("action"))); }},
    {"get_support_status", Mode::Sync, [](App&, const Args&) -> Answer { return get_support_status(); }},
    {"get_machine_hash", Mode::Sync, [](App&, const Args&) -> Answer { return json(get_machine_hash()); }},
    {"get_device_name", Mode::Sync, [](App&, const Args&) -> Answer { return json(get_device_name()); }},
};

}  // namespace

// The span views the namespace-scope table, so it stays valid for the whole run and lists the six
// rows in the order written.
std::span<const Command> supervisor_commands() { return rows; }

}  // namespace ulmaro
