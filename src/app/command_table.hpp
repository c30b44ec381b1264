// The native command table: the one way the page reaches native code. Each subsystem lists its own
// rows (commands/command.hpp); dispatch finds a row by exact name, decodes the arguments and runs
// the body on the main thread (synchronous rows) or as a task on the worker pool (asynchronous rows).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "commands/command.hpp"

namespace ulmaro {

// Rows sorted by name so that any name, of any length, is found by one binary search: adding a
// command is adding one row.
class CommandIndex {
 public:
  explicit CommandIndex(std::vector<Command> rows);
  // The row of that exact name, or nullptr. Allocates nothing.
  const Command* find(std::string_view name) const;
  std::span<const Command> rows() const { return rows_; }

 private:
  std::vector<Command> rows_;
};

// The row of that exact name, or nullptr. Allocates nothing.
const Command* find_command(std::string_view name);
// Every row, ordered by name (bytes).
std::span<const Command> all_commands();

// Answers every invocation exactly once: "Command X not found" for an unknown name; synchronous
// rows answer before this returns, asynchronous ones from a worker task. `repeated` lists the
// members the page's text gave twice (parse_json): records refuse them, every other argument takes
// the last value.
void invoke(App& app, std::string_view name, json args, Responder respond, RepeatedMembers repeated = {});

}  // namespace ulmaro
