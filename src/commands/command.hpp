// The rows of the native command table and how they read the page's arguments. This room sits just
// above base and below every subsystem, so each subsystem lists its own rows next to its functions
// without including the application (app/command_table.hpp gathers the rows and dispatches).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "commands/context.hpp"

namespace ulmaro {

using json = nlohmann::json;
// Answers keep the key order they were built with: records keep their field order, while objects
// built as `json` arrive already sorted.
using Answer = Result<nlohmann::ordered_json>;
using Responder = std::function<void(Answer)>;

// Decodes the page's argument object. A missing or ill-typed key throws ArgError, which dispatch
// turns into the invalid-arguments answer before the body runs. Rows decode in the table's order,
// into locals or a braced initialiser: never as several arguments of one call, whose evaluation
// order C++ leaves open, or the answer could name a later bad argument instead of the first.
struct ArgError {
  std::string text;
};

class Args {
 public:
  Args(std::string_view command, const json& object, const RepeatedMembers& repeated)
      : command_(command), obj_(object), repeated_(repeated) {}

  std::string_view command() const { return command_; }

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::uint64_t integer(std::string_view key) const;
  std::optional<std::uint64_t> opt_integer(std::string_view key) const;
  json any(std::string_view key) const;  // any JSON value, null included
  std::vector<std::string> text_list(std::string_view key) const;
  std::vector<json> json_list(std::string_view key) const;
  std::optional<std::vector<json>> opt_json_list(std::string_view key) const;

  // For record decoders: the raw value (throws when required and absent), and the error to throw
  // when the value is of the wrong shape.
  const json* find(std::string_view key) const;
  const json& required(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;
  [[noreturn]] void wrong_type(std::string_view key, const json& got, std::string_view expected) const;
  // Refuses the record under `key` (or its element `index`) when the page gave one of its members
  // twice: the decoder's "duplicate field" message, before any of its fields is read.
  void refuse_repeated(std::string_view key, std::optional<std::size_t> index = std::nullopt) const;

 private:
  std::string_view command_;
  const json& obj_;
  const RepeatedMembers& repeated_;
};

enum class Mode { Sync, Async };

using Handler = Answer (*)(App&, const Args&);

struct Command {
  std::string_view name;
  Mode mode;
  Handler run;
};

// Rows of each subsystem, defined beside its functions; the table is their union.
std::span<const Command> shell_commands();
std::span<const Command> configuration_commands();
std::span<const Command> supervisor_commands();
std::span<const Command> connection_commands();
std::span<const Command> agent_bridge_commands();
std::span<const Command> updates_commands();
std::span<const Command> sysperm_commands();

// A body's result as the page's answer: the value as JSON, or the error text.
template <class T>
Answer to_answer(Result<T> r) {
  if (!r) return error(r.error());
  return nlohmann::ordered_json(std::move(*r));
}
inline Answer to_answer(Result<void> r) {
  if (!r) return error(r.error());
  return nlohmann::ordered_json(nullptr);
}
// For a body that has nothing to return: the fixed text the page expects on success ("ok").
inline Answer to_answer(Result<void> r, std::string_view done) {
  if (!r) return error(r.error());
  return nlohmann::ordered_json(std::string(done));
}

}  // namespace ulmaro
