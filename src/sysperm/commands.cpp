// Command rows: Time-limited sudo grants: status, grant, revoke and audit.
#include "commands/command.hpp"

namespace ulmaro {

namespace {

const Command rows[] = {
    {"get_sysperm_status", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"grant_sysperm", Mode::Sync,
     [](App&, const Args& a) {
       a.text_list("scopes"); a.text("duration"); a.boolean("allowAll");
       return not_implemented(a);
     }},
    {"revoke_sysperm", Mode::Sync, [](App&, const Args& a) { return not_implemented(a); }},
    {"get_sysperm_audit", Mode::Sync,
     [](App&, const Args& a) {
       a.opt_integer("limit");
       return not_implemented(a);
     }},
};

}  // namespace

std::span<const Command> sysperm_commands() { return rows; }

}  // namespace ulmaro
