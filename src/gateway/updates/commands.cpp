// Command rows: Application updates: platform, version check and installation.
#include "commands/app_context.hpp"
#include "commands/command.hpp"
#include "gateway/updates/updates.hpp"

namespace ulmaro {

namespace {

const Command rows[] = {
    {"check_update", Mode::Async,
     [](App&, const Args&) -> Answer {
       auto check = check_update(app_context::version);
       if (!check) return error(check.error());
       return encode_update_check(*check);
     }},
    {"install_update", Mode::Async,
     [](App& app, const Args& a) {
       auto url = a.text("downloadUrl");
       auto password = a.text("password");
       auto kind = a.text("packageType");
       InstallEffects effects{app.shell.restart, app.shell.restart_as, {}};
       return to_answer(install_update({std::move(url), std::move(password), std::move(kind)}, effects));
     }},
    {"get_platform", Mode::Sync,
     [](App&, const Args&) -> Answer { return encode_platform_info(get_platform()); }},
};

}  // namespace

std::span<const Command> updates_commands() { return rows; }

}  // namespace ulmaro
