// The per-user state file and grant log, the data directory, the account name and time texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "sysperm/sandbox.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

// Checks the per-user data helpers: how the data folder is picked from XDG_DATA_HOME, HOME or the
// working directory; how JSON state is parsed strictly, written in a fixed layout and replaced so
// readers never see a partial file; how grant records are appended and copied to logger; which
// account names may go into a sudoers rule; and how seconds become local time text. Each test sets
// its environment through ScopedEnv and its paths through Sandbox. The state-file tests race
// writers against each other and kill them mid-write to check the replacement holds.
TEST(AppDataDir, XdgThenHomeThenWorkingDirectory) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* want;
  };
  // The cases give the order of choice. A non-blank XDG_DATA_HOME wins and is used exactly as
  // given, spaces included. A blank or unset one falls back to HOME plus .local/share, and an
  // empty HOME yields a relative path. With HOME unset, a blank or non-UTF-8 XDG value ends at
  // ./ulmaro-data.
  const Case cases[] = {
      {"/x/data", "/h", "/x/data/ulmaro"},      {" /x/data ", "/h", " /x/data /ulmaro"},  // used untrimmed
      {"  \t", "/h", "/h/.local/share/ulmaro"}, {nullptr, "/h", "/h/.local/share/ulmaro"},
      {nullptr, "", ".local/share/ulmaro"},     {" ", nullptr, "./ulmaro-data"},
      {"\xff", nullptr, "./ulmaro-data"},
  };
  for (const auto& c : cases) {
    // Both variables are set again for every case, with nullptr standing for unset, so one case's
    // values never carry into the next.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    EXPECT_EQ(app_data_dir(), fs::path(c.want)) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(StateFile, ParsesStrictly) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Accepted: duplicate scopes, missing or null times, unknown keys and negative times. Rejected:
  // a missing allow_all, wrong value types, a fraction, a time above the signed 64-bit range, and
  // duplicate keys, even inside an unknown value. Also rejected: anything after the object,
  // invalid UTF-8, a top level that is not an object, and empty input.
  const Case cases[] = {
      {R"({"scopes":["apt","apt"],"allow_all":false,"expires_at":10,"granted_at":5})", true},
      {R"({"scopes":[],"allow_all":true})", true},
      {R"({"scopes":[],"allow_all":true,"expires_at":null,"granted_at":null,"other":[1]})", true},
      {R"({"scopes":[],"allow_all":true,"expires_at":-5})", true},
      {R"({"scopes":["apt"]})", false},
      {R"({"scopes":"apt","allow_all":false})", false},
      {R"({"scopes":[1],"allow_all":false})", false},
      {R"({"scopes":[],"allow_all":"yes"})", false},
      {R"({"scopes":[],"allow_all":true,"expires_at":1.5})", false},
      {R"({"scopes":[],"allow_all":true,"expires_at":"10"})", false},
      {R"({"scopes":[],"allow_all":true,"granted_at":18446744073709551615})", false},
      {R"({"scopes":[],"allow_all":true,"allow_all":false})", false},
      {R"({"scopes":[],"allow_all":true,"x":{"a":1,"a":2}})", false},
      {R"({"scopes":[],"allow_all":true} {})", false},
      {R"({"scopes":[],"allow_all":true}x)", false},
      {"{\"scopes\":[\"\xff\"],\"allow_all\":true}", false},
      {R"([])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_state(c.text).has_value(), c.ok) << c.text;

  // Scopes are kept as written, with order and duplicates, and a missing granted_at reads as
  // nullopt rather than zero.
  auto s = parse_state(R"({"scopes":["apt","apt"],"allow_all":false,"expires_at":10})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->scopes, (std::vector<std::string>{"apt", "apt"}));
  EXPECT_FALSE(s->allow_all);
  EXPECT_EQ(s->expires_at, 10);
  EXPECT_EQ(s->granted_at, std::nullopt);
}

TEST(StateFile, WrittenInKeyOrderAndReadBack) {
  Sandbox box;
  // An empty sandbox has no state file, and reading it gives nullopt rather than failing.
  EXPECT_EQ(read_state(), std::nullopt);
  ASSERT_TRUE(write_state({{"systemctl", "apt"}, true, std::nullopt, 1700000000}).ok());
  // The layout is two-space indented JSON with keys in a fixed order, null for a missing expiry
  // and no trailing newline. Scopes keep their given order instead of being sorted.
  EXPECT_EQ(read_text(box.state()),
            "{\n  \"scopes\": [\n    \"systemctl\",\n    \"apt\"\n  ],\n  \"allow_all\": true,\n"
            "  \"expires_at\": null,\n  \"granted_at\": 1700000000\n}");
  auto back = read_state();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->scopes, (std::vector<std::string>{"systemctl", "apt"}));
  EXPECT_EQ(back->granted_at, 1700000000);
  // state_text builds the same text without touching disk, and an empty scope list prints as [] on
  // one line.
  EXPECT_EQ(state_text({{}, false, 7, 8}),
            "{\n  \"scopes\": [],\n  \"allow_all\": false,\n  \"expires_at\": 7,\n  \"granted_at\": 8\n}");
  remove_state();
  EXPECT_FALSE(fs::exists(box.state()));
  remove_state();  // a missing file is fine
}

TEST(StateFile, WriteErrorsNameTheirStep) {
  Sandbox box;
  // The data directory's place is taken by a file.
  {
    // The ulmaro entry under this data folder is a regular file, so creating the directory fails
    // with EEXIST and the error names the path.
    ScopedEnv xdg("XDG_DATA_HOME", (box.root / "blocked").c_str());
    write_text(box.root / "blocked" / "ulmaro", "file");
    auto r = write_state({{"apt"}, false, 1, 1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "创建目录失败 " + (box.root / "blocked" / "ulmaro").string() + ": File exists (os error 17)");
  }
  // The state file's place is taken by a folder: the rename fails and no temporary file stays.
  fs::create_directories(box.state() / "inner");
  // A non-empty directory at the state path makes the final replacement fail, and the error
  // carries the write-step prefix.
  auto r = write_state({{"apt"}, false, 1, 1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("落盘失败: ", 0), 0u) << r.error();
  // Only the blocking directory may remain; a leftover temporary file would appear here as a
  // second name.
  for (const auto& e : fs::directory_iterator(box.state().parent_path()))
    EXPECT_EQ(e.path().filename(), "sysperm-state.json") << e.path();
}

TEST(StateFile, ConcurrentWritersAndReadersSeeWholeFiles) {
  Sandbox box;
  // The two states differ in length, so a torn read would cut one short or mix their bytes and
  // fail to parse.
  const StateFile a{{"apt", "systemctl", "nmcli", "fs"}, false, 100, 50};
  const StateFile b{{"all"}, true, std::nullopt, 60};
  ASSERT_TRUE(write_state(a).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // The reader counts every failed parse while both writers race; any moment where the file is
  // empty or half-written would be counted.
  std::thread reader([&] {
    while (!stop)
      if (!read_state()) ++torn;
  });
  std::thread w1([&] {
    for (int i = 0; i < 200; ++i) (void)write_state(a);
  });
  std::thread w2([&] {
    for (int i = 0; i < 200; ++i) (void)write_state(b);
  });
  w1.join();
  w2.join();
  // The reader is stopped only after both writers have finished, so it overlaps their whole run.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(read_state());
  // Exactly one entry must remain in the folder, so no temporary file survives the races.
  EXPECT_EQ(std::distance(fs::directory_iterator(box.state().parent_path()), fs::directory_iterator()), 1);
}

TEST(StateFile, AKilledWriterLeavesTheOldOrTheNewFile) {
  Sandbox box;
  ASSERT_TRUE(write_state({{"apt"}, false, 1, 1}).ok());
  // The kill delay grows by 0.5 ms per round, from 1 ms to 10.5 ms in round 19, so kills land at
  // different points of a write.
  for (int round = 0; round < 20; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child loops forever, so only SIGKILL ends it, and it gets no chance to tidy up.
    if (pid == 0) {
      for (;;) (void)write_state({{"apt", "systemctl", "nmcli", "fs", "all"}, true, 1 << 30, 2});
    }
    ::usleep(1000 + round * 500);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // After every kill the file must still parse, whether it holds the old state or the new one.
    ASSERT_TRUE(read_state()) << "round " << round << ": " << read_text(box.state());
  }
}

TEST(GrantLog, OneRecordPerCallWithTimeAndSystemLogCopy) {
  Sandbox box;
  append_grant_log("GRANT", "user=dev scopes=apt expiry=不过期");
  append_grant_log("GRANT_FAILED",
                   "user=dev scopes=apt expiry=不过期 err=SYSPERM_FAILED: 提权失败（exit=1）\nstderr: x");
  append_grant_log("REVOKE", "user=dev");
  // Three calls give four physical lines because the failed grant's message contains a newline.
  auto lines = box.log_lines();
  ASSERT_EQ(lines.size(), 4u);
  // Each record starts with a local timestamp and a tab, then the kind, another tab and the
  // message.
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t)");
  EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\tGRANT\tuser=dev scopes=apt expiry=不过期")) << lines[0];
  EXPECT_EQ(lines[2], "stderr: x");  // a multi-line record goes on over physical lines
  EXPECT_TRUE(std::regex_search(lines[3], stamp) && lines[3].ends_with("\tREVOKE\tuser=dev")) << lines[3];
  // The logger call uses a fixed tag and the auth.notice priority, and joins kind and message with
  // a space.
  EXPECT_EQ(box.tools.calls()[0],
            "logger -t ulmaro-sysperm -p auth.notice GRANT user=dev scopes=apt expiry=不过期");
}

TEST(GrantLog, WithoutLoggerOrDataDirectoryNothingFails) {
  Sandbox box;
  // Without logger, and with a data folder under /proc that cannot be created, append_grant_log
  // must return quietly.
  box.tools.remove("logger");
  ScopedEnv xdg("XDG_DATA_HOME", "/proc/no-such-place");
  append_grant_log("REVOKE", "user=dev");
  SUCCEED();
}

TEST(AccountName, OnlyNamesASudoRuleReadsAsOneUser) {
  // Accepted names start with a letter or underscore. They continue with letters, digits, dot,
  // dash or underscore, may end in one $, and have at most 32 characters. Refused: ALL, negation,
  // lists, groups, a leading digit, spaces, newlines and non-ASCII letters.
  const std::pair<const char*, bool> cases[] = {
      {"dev", true},
      {"_svc", true},
      {"a.b-c_d", true},
      {"host$", true},
      {"Dev9", true},
      {"ALL", false},
      {"ALL$", false},
      {"!dev", false},
      {"dev,bob", false},
      {"%sudo", false},
      {"9dev", false},
      {"", false},
      {"$", false},
      {"de v", false},
      {"dev\nALL", false},
      {"dév", false},
      {"abcdefghijabcdefghijabcdefghijab", true},
      {"abcdefghijabcdefghijabcdefghijabc", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(valid_account_name(name), ok) << name;
}

TEST(AccountName, ComesFromTheAccountNotFromUser) {
  const std::string real = *account_name();  // whoever runs the tests
  // Each USER value would read as more than one user in a sudoers rule. The name must still come
  // from the account, a note that USER differed is logged, and the raw text stays out of the log.
  for (const char* user : {"ALL", "dev\nALL ALL=(ALL) NOPASSWD: ALL", "!dev"}) {
    ScopedEnv env("USER", user);
    std::string name;
    auto log = captured_log([&] { name = current_username(); });
    EXPECT_EQ(name, real);
    EXPECT_NE(log.find("current_username: USER="), std::string::npos) << log;
    EXPECT_EQ(log.find("dev\nALL"), std::string::npos) << "the raw value reached the log";
  }
  // When USER agrees with the account, nothing about USER is logged.
  ScopedEnv env("USER", real.c_str());
  EXPECT_EQ(captured_log([] { (void)current_username(); }).find("USER="), std::string::npos);
}

TEST(FmtTs, LocalTimeOfTheZone) {
  {
    // fmt_ts follows the TZ in force at the call, so the same second prints eight hours apart in
    // this zone and in UTC.
    ScopedEnv tz("TZ", "Asia/Shanghai");
    EXPECT_EQ(fmt_ts(0), "1970-01-01 08:00:00");
    EXPECT_EQ(fmt_ts(1740809109), "2025-03-01 14:05:09");
  }
  ScopedEnv tz("TZ", "UTC");
  EXPECT_EQ(fmt_ts(1740809109), "2025-03-01 06:05:09");
  // Negative seconds are accepted and print as one second before the epoch.
  EXPECT_EQ(fmt_ts(-1), "1969-12-31 23:59:59");
}
