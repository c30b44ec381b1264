// Starts the stand-in vendor (tests/standins/vendor/vendor.py) on a free loopback port for one test
// and reads back what it received.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace ulmaro::testing {

class VendorStandin {
 public:
  VendorStandin() {
    journal_ = (dir_ / "journal.jsonl").string();
    auto started =
        start_with_first_line({"python3", std::string(ULMARO_SOURCE_DIR) + "/tests/standins/vendor/vendor.py",
                               "--journal", journal_, "--lifetime", "180"});
    pid_ = started.pid;
    port_ = std::atoi(started.first_line.c_str());
    if (port_ <= 0) throw std::runtime_error("vendor stand-in did not start");
  }
  ~VendorStandin() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  VendorStandin(const VendorStandin&) = delete;
  VendorStandin& operator=(const VendorStandin&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request received so far: {"method","path","headers":[[name,value]...],"body","body_len"}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_text(journal_));
    for (std::string l; std::getline(in, l);) out.push_back(nlohmann::json::parse(l));
    return out;
  }

  // The values of one header (name compared case-insensitively) in a recorded request.
  static std::vector<std::string> header(const nlohmann::json& req, std::string name) {
    auto low = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    std::vector<std::string> out;
    for (const auto& h : req["headers"])
      if (low(h[0].get<std::string>()) == low(name)) out.push_back(h[1].get<std::string>());
    return out;
  }

 private:
  TempDir dir_;
  std::string journal_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback port with no listener: bound, noted and closed again.
inline int refused_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace ulmaro::testing
