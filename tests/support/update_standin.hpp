// Starts the stand-in update service (tests/standins/update-service/server.mjs) on a free loopback
// port for one test, sets its routes and reads back what it received.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

class UpdateStandin {
 public:
  UpdateStandin() {
    auto started = start_with_first_line(
        {"node", std::string(ULMARO_SOURCE_DIR) + "/tests/standins/update-service/server.mjs", "--control",
         (dir_ / "control.json").string(), "--journal", (dir_ / "journal.jsonl").string(), "--lifetime",
         "300"});
    pid_ = started.pid;
    const std::string& line = started.first_line;
    const std::string prefix = "STANDIN-UPDATE LISTENING ";
    if (line.rfind(prefix, 0) != 0) throw std::runtime_error("update stand-in did not start: " + line);
    origin_ = line.substr(prefix.size());
  }
  ~UpdateStandin() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  UpdateStandin(const UpdateStandin&) = delete;
  UpdateStandin& operator=(const UpdateStandin&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }
  const std::filesystem::path& dir() const { return dir_.path; }

  // Replaces every route: {"<path>": {"status", "body" | "raw" | "file", ...}}.
  void routes(const nlohmann::json& control) const { write_text(dir_ / "control.json", control.dump()); }

  // The paths asked so far, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(dir_ / "journal.jsonl"));
    for (std::string l; std::getline(in, l);)
      out.push_back(nlohmann::json::parse(l)["path"].get<std::string>());
    return out;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string origin_;
};

}  // namespace ulmaro::testing
