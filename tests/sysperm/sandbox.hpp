// A private little system for the permission commands: the sudoers and unit folders, the "systemd
// runs" marker, the cgroup file and the auth log live in a temporary folder; the data directory is
// another; systemctl, logger, journalctl and loginctl are recording stubs. The stand-in pkexec runs
// the script without any elevation, with the stubs first on a fixed PATH (as pkexec hands its child a
// clean environment), so the generated scripts really run, with the real visudo and base64, on
// throwaway folders. A file "cancel" beside it makes it answer as a dismissed dialog (126).
#pragma once

#include <filesystem>
#include <string>

#include "support/environment.hpp"
#include "support/stub_tools.hpp"
#include "support/temp_dir.hpp"
#include "sysperm/sysperm.hpp"

namespace ulmaro::testing {

struct Sandbox {
  TempDir root;
  StubTools tools{{"systemctl", "logger", "journalctl", "loginctl"}};
  ScopedEnv xdg{"XDG_DATA_HOME", (root / "data").c_str()};
  ScopedEnv tz{"TZ", "Asia/Shanghai"};
  SysPermSettings saved = sysperm_settings();
  std::filesystem::path pkexec = root / "pkexec";

  Sandbox() {
    for (auto d : {"sudoers.d", "units", "run-systemd"}) std::filesystem::create_directories(root / d);
    write_text(root / "cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice\n");
    write_text(pkexec,
               "#!/bin/sh\n"
               "printf '%s' \"$3\" > '" +
                   (root / "script").string() +
                   "'\n"
                   "[ -e '" +
                   (root / "cancel").string() +
                   "' ] && exit 126\n"
                   "PATH='" +
                   tools.dir().string() + ":/usr/sbin:/usr/bin:/sbin:/bin' exec \"$@\"\n");
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    auto& s = sysperm_settings();
    s.pkexec = pkexec;
    s.sudoers_dir = root / "sudoers.d";
    s.unit_dir = root / "units";
    s.systemd_running = root / "run-systemd";
    s.proc_cgroup = root / "cgroup";
    s.auth_log = root / "auth.log";
  }
  ~Sandbox() { sysperm_settings() = saved; }

  std::filesystem::path drop_in() const { return root / "sudoers.d" / "ulmaro"; }
  std::filesystem::path unit(const char* ext) const {
    return root / "units" / (std::string("ulmaro-sysperm-expire.") + ext);
  }
  std::filesystem::path state() const { return root / "data" / "ulmaro" / "sysperm-state.json"; }
  std::filesystem::path grant_log() const { return root / "data" / "ulmaro" / "sysperm-grant.log"; }
  // The last script handed to pkexec ("" when none was).
  std::string script() const { return read_text(root / "script"); }
  void cancel_next() const { write_text(root / "cancel", ""); }
  // The grant log's lines.
  std::vector<std::string> log_lines() const { return split_terminated(read_text(grant_log()), '\n'); }
};

}  // namespace ulmaro::testing
