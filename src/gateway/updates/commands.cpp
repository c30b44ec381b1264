// Command rows: Application updates: platform, version check and installation.
#include <new>

#include "base/log.hpp"
#include "commands/app_context.hpp"
#include "commands/command.hpp"
#include "gateway/updates/updates.hpp"

namespace ulmaro {

namespace {

// A failure nobody foresaw (memory running out) still answers in the command's own words, never
// with an exception's text.
template <class Body>
Answer in_own_words(std::string_view command, std::string_view prefix, Body body) {
  // Only exceptions are caught here; an error the body returns as an Answer passes through with
  // its own text and without the prefix.
  try {
    return body();
  } catch (const std::exception& e) {
    log::error(log::gateway_module, "{} failed: {}", command, e.what());
    // The exception's kind only chooses the wording after the prefix; every caught exception is
    // logged with its what() text first.
    const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
    return error(std::string(prefix) + (memory ? "out of memory" : "internal error"));
  }
}

// Each row pairs a command name with its mode and handler; updates_commands hands out this array
// as a span, so the rows must outlive every caller.
const Command rows[] = {
    {"check_update", Mode::Async,
     [](App&, const Args&) -> Answer {
       return in_own_words("check_update", "网络错误: ", []() -> Answer {
         auto check = check_update(app_context::version);
         // A failed version check returns its own error text; the network-error prefix is added
         // only when the check throws.
         if (!check) return error(check.error());
         return encode_update_check(*check);
       });
     }},
    {"install_update", Mode::Async,
     [](App& app, const Args& a) {
       // The arguments are read before the body runs; the body captures them by reference and
       // moves them into the install request.
       auto url = a.text("downloadUrl");
       auto password = a.text("password");
       auto kind = a.text("packageType");
       // The two shell restart hooks are passed on, and the third member is given {}.
       InstallEffects effects{app.shell.restart, app.shell.restart_as, {}};
       return in_own_words("install_update", "读取失败: ", [&] {
         return to_answer(install_update({std::move(url), std::move(password), std::move(kind)}, effects));
       });
     }},
    {"get_platform", Mode::Sync,
     [](App&, const Args&) -> Answer { return encode_platform_info(get_platform()); }},
};

}  // namespace

std::span<const Command> updates_commands() { return rows; }

}  // namespace ulmaro
