// Rows of the application shell: window, exit and host utilities.
#include "app/host_utils.hpp"
#include "base/log.hpp"
#include "commands/command.hpp"

namespace ulmaro {

namespace {

// The rows can be listed in any order, because the command index sorts all rows by name before any
// lookup.
const Command rows[] = {
    {"close_window", Mode::Async,
     [](App& app, const Args&) -> Answer {
       log::info(log::root_module, "close_window command called");
       // Without a window effect the command still answers null; with one, a delivery failure
       // becomes the error answer.
       if (app.shell.window) {
         if (auto r = app.shell.window(WindowOp::Close); !r) return error(r.error());
       }
       return json(nullptr);
     }},
    {"quit_app", Mode::Async,
     [](App& app, const Args&) -> Answer {
       log::info(log::root_module, "quit_app: 真正退出（bundled gateway 子进程会被一起终止）");
       if (app.shell.exit) app.shell.exit(0);
       return json(nullptr);
     }},
    {"corvel_fetch", Mode::Async,
     [](App&, const Args& a) -> Answer {
       const json& given = a.required("req");
       // req must appear once, and its decoding failure is reported through a.fail under the
       // argument name req.
       a.refuse_repeated("req");
       auto req = decode_http_request(given);
       if (!req) a.fail("req", req.error());
       auto res = corvel_fetch(*req);
       if (!res) return error(res.error());
       return std::move(*res);
     }},
    {"read_file_base64", Mode::Async,
     [](App&, const Args& a) { return to_answer(read_file_base64(a.text("path"))); }},
    {"write_file", Mode::Sync,
     [](App&, const Args& a) {
       // Both arguments are decoded before anything is written.
       auto path = a.text("path");
       auto content = a.text("content");
       return to_answer(write_file(path, content));
     }},
    {"get_app_version", Mode::Sync, [](App&, const Args&) -> Answer { return json(get_app_version()); }},
};

}  // namespace

// The span covers the static array, so it stays valid for the whole program.
std::span<const Command> shell_commands() { return rows; }

}  // namespace ulmaro
