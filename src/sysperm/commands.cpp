// Command rows: time-limited sudo grants: status, grant, revoke and audit. All four run on the main
// thread: the window waits while polkit's password dialog is open.
#include "commands/command.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro {

namespace {

const Command rows[] = {
    {"get_sysperm_status", Mode::Sync,
     [](App&, const Args&) -> Answer { return nlohmann::ordered_json(get_sysperm_status()); }},
    {"grant_sysperm", Mode::Sync,
     [](App&, const Args& a) -> Answer {
       auto scopes = a.text_list("scopes");
       auto duration = a.text("duration");
       auto allow_all = a.boolean("allowAll");
       return to_answer(grant_sysperm(scopes, duration, allow_all));
     }},
    {"revoke_sysperm", Mode::Sync, [](App&, const Args&) -> Answer { return to_answer(revoke_sysperm()); }},
    {"get_sysperm_audit", Mode::Sync,
     [](App&, const Args& a) -> Answer { return to_answer(get_sysperm_audit(a.opt_integer("limit"))); }},
};

}  // namespace

std::span<const Command> sysperm_commands() { return rows; }

}  // namespace ulmaro
