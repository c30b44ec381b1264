// One command through the table, waited for: the answer the page would receive.
#pragma once

#include <future>
#include <string_view>

#include "app/command_table.hpp"

namespace ulmaro::testing {

inline Answer call(App& app, std::string_view name, json args = json::object(),
                   RepeatedMembers repeated = {}) {
  std::promise<Answer> p;
  auto f = p.get_future();
  invoke(
      app, name, std::move(args), [&](Answer a) { p.set_value(std::move(a)); }, std::move(repeated));
  return f.get();
}

}  // namespace ulmaro::testing
