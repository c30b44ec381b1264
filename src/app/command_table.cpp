#include "app/command_table.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "base/log.hpp"
#include "base/unicode.hpp"

namespace ulmaro {

namespace {

constexpr std::size_t kMinName = 8, kMaxName = 31;

struct Table {
  std::vector<Command> rows;
  std::array<std::pair<std::size_t, std::size_t>, kMaxName + 1> by_len{};  // [begin, end)

  Table() {
    for (auto part : {shell_commands(), configuration_commands(), supervisor_commands(),
                      connection_commands(), agent_bridge_commands(), updates_commands(), sysperm_commands()})
      rows.insert(rows.end(), part.begin(), part.end());
    std::sort(rows.begin(), rows.end(), [](const Command& a, const Command& b) {
      return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto n = rows[i].name.size();
      if (by_len[n].second == 0) by_len[n].first = i;
      by_len[n].second = i + 1;
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

Answer run_decoded(App& app, const Command& cmd, const json& args, const RepeatedMembers& repeated) {
  static const json empty = json::object();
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

const Command* find_command(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  const Table& t = table();
  auto [begin, end] = t.by_len[name.size()];
  for (auto i = begin; i < end; ++i)
    if (std::memcmp(t.rows[i].name.data(), name.data(), name.size()) == 0) return &t.rows[i];
  return nullptr;
}

std::span<const Command> all_commands() { return table().rows; }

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
  app.tasks.post([&app, cmd, args = std::move(args), respond = std::move(respond),
                  repeated = std::move(repeated)] { respond(run_decoded(app, *cmd, args, repeated)); });
}

}  // namespace ulmaro
