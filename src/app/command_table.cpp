/*
 * Gathers every subsystem's rows into one name-sorted index on first use and dispatches through
 * it. An unknown name is answered at once. Synchronous rows run before invoke returns, and
 * asynchronous ones run in a task on app.tasks. Both go through run_decoded, which turns ArgError
 * and std::exception failures into error answers.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/unicode.hpp"

namespace ulmaro {

namespace {

const CommandIndex& table() {
  static const CommandIndex t([] {
    std::vector<Command> rows;
    for (auto part : {shell_commands(), configuration_commands(), supervisor_commands(),
                      connection_commands(), agent_bridge_commands(), updates_commands(), sysperm_commands()})
      rows.insert(rows.end(), part.begin(), part.end());
    return rows;
  }());
  return t;
}

Answer run_decoded(App& app, const Command& cmd, const json& args, const RepeatedMembers& repeated) {
  static const json empty = json::object();
  // Null or array arguments become an empty object, so the body still has an object to decode
  // from.
  const json& obj = args.is_object() ? args : empty;
  try {
    return cmd.run(app, Args(cmd.name, obj, repeated));
  } catch (const ArgError& e) {
    return error(e.text);
  } catch (const std::exception& e) {
    // A body must not take the invocation down with it: the page still gets one answer.
    log::error(log::root_module, "command {} failed: {}", cmd.name, e.what());
    return error(e.what());
  }
}

}  // namespace

CommandIndex::CommandIndex(std::vector<Command> rows) : rows_(std::move(rows)) {
  std::sort(rows_.begin(), rows_.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
}

const Command* CommandIndex::find(std::string_view name) const {
  // With rows "a" and "c", looking up "b" lands on "c", whose name differs, so the result is
  // nullptr.
  auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                             [](const Command& row, std::string_view key) { return row.name < key; });
  return it != rows_.end() && it->name == name ? &*it : nullptr;
}

const Command* find_command(std::string_view name) { return table().find(name); }

std::span<const Command> all_commands() { return table().rows(); }

void invoke(App& app, std::string_view name, json args, Responder respond, RepeatedMembers repeated) {
  const Command* cmd = find_command(name);
  if (!cmd) {
    respond(error("Command " + value_excerpt(name) + " not found"));
    return;
  }
  if (cmd->mode == Mode::Sync) {
    respond(run_decoded(app, *cmd, args, repeated));
    return;
  }
  // app is captured by reference and cmd points into the static table, so app must outlive the
  // queued task.
  app.tasks.post([&app, cmd, args = std::move(args), respond = std::move(respond),
                  repeated = std::move(repeated)] { respond(run_decoded(app, *cmd, args, repeated)); });
}

}  // namespace ulmaro
