// Installation against recording stubs only: PATH holds nothing but the stubs' folder, so no real
// sudo, package tool or process killer can run, and nothing is installed or signalled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gateway/supervisor/supervisor.hpp"
#include "gateway/updates/updates.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/stub_tools.hpp"
#include "support/temp_dir.hpp"
#include "support/update_standin.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// An ar signature followed by a debian-binary member holding "2.0", enough to pass the magic
// check. The stub dpkg-deb never reads it.
const std::string kDeb =
    std::string("!<arch>\n") + "debian-binary   0           0     0     100644  4         `\n2.0\n";
// Each constant starts with the bytes its kind's magic check requires, followed by filler.
const std::string kRpm = std::string("\xED\xAB\xEE\xDB") + "rpm lead";
const std::string kElf = std::string(
                             "\x7F"
                             "ELF") +
                         "\x02\x01\x01 new image";

// SetUp puts recording stubs in place of every tool an install may call, so each call is logged in
// order.
class Install : public ::testing::Test {
 public:
  void SetUp() override {
    for (const char* tool : {"lsof", "fuser", "pgrep", "kill", "dpkg-deb", "rpm"}) stubs.add(tool);
    // sudo also keeps what it read on standard input, its package folder's mode and the package.
    const auto dir = stubs.dir().string();
    // The loop leaves the last argument in pkg, so the stub records the mode of the package's
    // folder and keeps a copy of the package. A sudo.refuse file makes it fail the way a wrong
    // password does.
    write_text(stubs.dir() / "sudo",
               "#!/bin/sh\n"
               "line=sudo; for a in \"$@\"; do line=\"$line $a\"; done\n"
               "printf '%s\\n' \"$line\" >> '" +
                   stubs.log_path().string() +
                   "'\n"
                   "/bin/cat > '" +
                   dir +
                   "/sudo.stdin'\n"
                   "for pkg in \"$@\"; do :; done\n"
                   "/usr/bin/stat -c %a \"${pkg%/*}\" > '" +
                   dir +
                   "/sudo.mode'\n"
                   "/bin/cp \"$pkg\" '" +
                   dir +
                   "/sudo.package'\n"
                   "[ -f '" +
                   dir +
                   "/sudo.refuse' ] || exit 0\n"
                   "echo 'Sorry, try again.' >&2; exit 1\n");
    fs::permissions(stubs.dir() / "sudo", fs::perms::owner_all);
    // apt-get's simulation prints what apt.out holds, as apt would.
    write_text(stubs.dir() / "apt-get", "#!/bin/sh\nprintf 'apt-get %s\\n' \"$*\" >> '" +
                                            stubs.log_path().string() + "'\n/bin/cat '" + dir +
                                            "/apt.out' 2>/dev/null\nexit 0\n");
    fs::permissions(stubs.dir() / "apt-get", fs::perms::owner_all);
    fs::create_directories(tmp.path);
    // Stopping the gateway before an install also ends the gateway's marked children it finds in
    // /proc; outside a private pid namespace those would be other tests' doctors and gateways.
    supervisor_settings().proc = tmp.path / "no-proc";
  }
  // Default settings are restored so later tests again see the real process table.
  void TearDown() override { supervisor_settings() = SupervisorSettings{}; }

  // One install_update against the stand-in serving `body` at /pkg.
  Result<std::string> install(const std::string& kind, const std::string& body,
                              const std::string& password = "pw") {
    write_text(service.dir() / "pkg.bin", body);
    // install_update gets the relative path "/pkg", which is joined with the origin given through
    // CORVEL_API.
    service.routes({{"/pkg", {{"file", (service.dir() / "pkg.bin").string()}}}});
    Result<std::string> r = std::string();
    log = captured_log([&] {
      // The effects count restarts and record successor paths. Their wait callback returns at
      // once, so retries never sleep.
      r = install_update({"/pkg", password, kind},
                         {[&] { ++restarts; }, [&](const std::string& p) { successors.push_back(p); },
                          [](std::chrono::milliseconds) {}});
    });
    return r;
  }

  std::string read_stub(const std::string& name) { return read_text(stubs.dir() / name); }

  UpdateStandin service;  // started while PATH still finds node
  StubTools stubs{std::vector<std::string>{}};
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path.c_str()};
  ScopedEnv api{"CORVEL_API", service.origin().c_str()};
  // APPIMAGE is cleared for the fixture's life, so only tests that set it themselves take the
  // replace path.
  ScopedEnv no_appimage{"APPIMAGE", nullptr};
  std::string log;
  int restarts = 0;
  std::vector<std::string> successors;
};

// These are the two lookups recorded whenever the gateway is stopped before an install.
const std::string kLsof = "lsof -ti:18789 -sTCP:LISTEN";
const std::string kFuser = "fuser 18789/tcp";

}  // namespace

TEST_F(Install, DebIsCheckedThenTheGatewayStoppedThenSudoGetsThePasswordOnItsInput) {
  // The password mixes non-ASCII text, a command substitution and quotes. It must reach sudo only
  // on standard input, unexpanded, and never the command line or the log.
  const std::string password = "pw-秘密 $(touch /tmp/x) \"'\\";
  auto r = install("deb", kDeb, password);
  ASSERT_TRUE(r) << r.error() << log;
  EXPECT_EQ(*r, "installed");
  auto calls = stubs.calls();
  // Five calls in this order: checking the package, simulating the install, stopping the gateway
  // by lsof then fuser, and the real install under sudo.
  ASSERT_EQ(calls.size(), 5u) << log;
  EXPECT_TRUE(calls[0].starts_with("dpkg-deb --info " + tmp.path.string() + "/ulmaro-update-")) << calls[0];
  EXPECT_TRUE(calls[0].ends_with("/corvel_update.deb"));
  // The package path is taken from the first call, so the later calls can be matched against it
  // exactly.
  const std::string package = calls[0].substr(std::string("dpkg-deb --info ").size());
  EXPECT_EQ(calls[1], "apt-get -s install " + package);
  EXPECT_EQ(calls[2], kLsof);
  EXPECT_EQ(calls[3], kFuser);
  EXPECT_EQ(calls[4], "sudo -S apt-get install -y --no-remove " + package);
  EXPECT_EQ(read_stub("sudo.stdin"), password + "\n");
  // The package sits in a fresh folder of mode 700 under TMPDIR, and sudo sees that folder while
  // it runs.
  EXPECT_EQ(read_stub("sudo.mode"), "700\n");
  EXPECT_EQ(read_stub("sudo.package"), kDeb);
  // A successful deb install restarts the gateway once, through the restart effect and not the
  // successor.
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(successors.empty());
  EXPECT_TRUE(fs::is_empty(tmp.path)) << "the package folder is removed after the install";
  EXPECT_EQ(log.find("秘密"), std::string::npos) << log;
  EXPECT_NE(log.find("install_update: downloaded " + std::to_string(kDeb.size()) + " bytes"),
            std::string::npos);
}

// Each case lists the recorded calls as prefixes, which shows where the install stopped. Every
// case must leave TMPDIR empty and never run the restart effect. That holds even after the gateway
// was stopped, as in the wrong-password case.
TEST_F(Install, FailuresAndWhereEachOneStops) {
  struct Case {
    const char* name;
    std::string kind, body;
    std::function<void(Install&)> setup;
    std::string error;               // prefix
    std::vector<std::string> calls;  // prefixes of the recorded calls, in order
  };
  const Case cases[] = {
      {"wrong password: the gateway stays stopped",
       "deb",
       kDeb,
       [](Install& t) { write_text(t.stubs.dir() / "sudo.refuse", ""); },
       "安装失败: Sorry, try again.\n",
       {"dpkg-deb --info", "apt-get -s install", kLsof, kFuser, "sudo -S apt-get install -y --no-remove"}},
      {"an update that would take other packages away: refused with their names, the gateway untouched",
       "deb",
       kDeb,
       [](Install& t) {
         // The names come from the Remv lines, deduplicated in first-seen order with any
         // architecture suffix kept: "victim" and "other:amd64". Refusal comes right after the
         // simulation, before the gateway is stopped.
         write_text(t.stubs.dir() / "apt.out",
                    "The following packages will be REMOVED:\n  victim other\n"
                    "Remv victim [1.0]\nRemv other:amd64 [2.3-1]\nInst ulmaro (2.0 local-deb [amd64])\n"
                    "Remv victim [1.0]\nConf ulmaro (2.0 local-deb [amd64])\n");
       },
       "安装失败: 此更新会卸载其他已安装的软件包（victim, other:amd64），已取消安装",
       {"dpkg-deb --info", "apt-get -s install"}},
      {"an upgrade of what is installed removes nothing",
       "deb",
       kDeb,
       [](Install& t) {
         // An Inst line with no Remv lines passes the removal check. The refused sudo proves the
         // install got as far as the real call.
         write_text(t.stubs.dir() / "apt.out",
                    "Inst ulmaro [1.0] (2.0 local-deb [amd64])\nConf ulmaro (2.0 local-deb [amd64])\n");
         write_text(t.stubs.dir() / "sudo.refuse", "");
       },
       "安装失败: Sorry, try again.\n",
       {"dpkg-deb --info", "apt-get -s install", kLsof, kFuser, "sudo -S apt-get install -y --no-remove"}},
      {"the package tool refuses the file",
       "deb",
       kDeb,
       [](Install& t) {
         // This replaces the plain dpkg-deb stub with one that still logs but fails. Its error
         // output is carried into the message.
         write_text(t.stubs.dir() / "dpkg-deb",
                    "#!/bin/sh\nprintf 'dpkg-deb %s\\n' \"$*\" >> '" + t.stubs.log_path().string() +
                        "'\necho 'dpkg-deb: error: archive has premature member' >&2\nexit 2\n");
         fs::permissions(t.stubs.dir() / "dpkg-deb", fs::perms::owner_all);
       },
       "安装包校验失败（dpkg-deb --info）：dpkg-deb: error: archive has premature member",
       {"dpkg-deb --info"}},
      {"an HTML page where a package should be",
       "deb",
       "<!DOCTYPE html><p>gone</p>",
       nullptr,
       "下载包格式不对（deb 的魔数不匹配，前 8 字节: 3C 21 44 4F 43 54 59 50）",
       {}},
      {"rpm: always -i --force",
       "rpm",
       kRpm,
       [](Install& t) { write_text(t.stubs.dir() / "sudo.refuse", ""); },
       "安装失败: ",
       {"rpm -K --nosignature", kLsof, kFuser, "sudo -S rpm -i --force"}},
      {"other platforms' kinds", "dmg", kDeb, nullptr, "不支持的包类型: dmg", {}},
      {"a capitalised kind", "AppImage", kElf, nullptr, "不支持的包类型: AppImage", {}},
  };
  // The per-case reset puts back the plain dpkg-deb stub one case overwrote and clears the refusal
  // and apt files. It also clears the call log and request journal, so counts stay per case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(stubs.log_path());
    fs::remove(stubs.dir() / "sudo.refuse");
    fs::remove(stubs.dir() / "apt.out");
    stubs.add("dpkg-deb");
    fs::remove(service.dir() / "journal.jsonl");
    if (c.setup) c.setup(*this);
    auto r = install(c.kind, c.body);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    auto calls = stubs.calls();
    ASSERT_EQ(calls.size(), c.calls.size()) << ::testing::PrintToString(calls);
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(calls[i].starts_with(c.calls[i])) << calls[i];
    EXPECT_TRUE(fs::is_empty(tmp.path));
    EXPECT_EQ(restarts, 0);
    // Only the unknown kinds are refused before downloading. The HTML case does fetch its body
    // before the magic check fails.
    if (c.kind != "deb" && c.kind != "rpm") {
      EXPECT_TRUE(service.paths().empty()) << "refused before any request";
    }
  }
}

// The running file lives outside TMPDIR. It must be replaced in place and stay executable, and the
// restart must go through the successor effect with its path, not the plain restart.
TEST_F(Install, AppImageReplacesTheRunningFileAndRestartsIntoIt) {
  const auto apps = service.dir() / "apps";  // outside TMPDIR
  const auto running = apps / "old.AppImage";
  write_text(running, "old image");
  fs::permissions(running, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ScopedEnv appimage("APPIMAGE", running.c_str());
  auto r = install("appimage", kElf);
  ASSERT_TRUE(r) << r.error() << log;
  EXPECT_EQ(*r, "installed");
  EXPECT_EQ(read_text(running), kElf);
  EXPECT_EQ(::access(running.c_str(), X_OK), 0);
  EXPECT_EQ(successors, std::vector<std::string>{running.string()});
  EXPECT_EQ(restarts, 0);
  // The gateway is still stopped, but no package tool or sudo is called.
  EXPECT_EQ(stubs.calls(), (std::vector<std::string>{kLsof, kFuser}));
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1)
      << "no copy left behind";
  EXPECT_TRUE(fs::is_empty(tmp.path));
}

// Without APPIMAGE, the new image is kept in a private 0700 folder and reported at the end of the
// error. Nothing is stopped, so the gateway keeps running.
TEST_F(Install, AppImageWithoutARunningOneIsKeptForTheUser) {
  auto r = install("appimage", kElf);
  ASSERT_FALSE(r);
  const std::string prefix = "未检测到 APPIMAGE 环境变量（非 AppImage 运行），无法自动替换，请手动安装：";
  ASSERT_TRUE(r.error().starts_with(prefix)) << r.error();
  fs::path kept = r.error().substr(prefix.size());
  EXPECT_EQ(kept.filename(), "corvel_update.AppImage");
  EXPECT_EQ(read_text(kept), kElf);
  EXPECT_EQ(::access(kept.c_str(), X_OK), 0);
  struct stat st;
  ASSERT_EQ(::stat(kept.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(stubs.calls().empty()) << "the gateway keeps running";
  EXPECT_TRUE(successors.empty());
}

// The download goes to a fresh private folder. A link planted at the fixed name directly under
// TMPDIR is neither followed nor removed.
TEST_F(Install, NothingPlantedAtTheOldSharedPathIsFollowedOrTouched) {
  // A link another user could have left where the package used to be stored.
  const auto victim = tmp / "victim";
  write_text(victim, "precious");
  fs::create_symlink(victim, tmp / "corvel_update.deb");
  auto r = install("deb", kDeb);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(tmp / "corvel_update.deb"));
  EXPECT_EQ(read_stub("sudo.package"), kDeb);
}

TEST_F(Install, PlainHttpOnlyFromThisMachine) {
  // Plain http to a host other than this machine is refused using the fully joined address, before
  // any request, tool call or file.
  ScopedEnv api2("CORVEL_API", "http://example.invalid");
  auto r = install("deb", kDeb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "下载地址必须使用 https：http://example.invalid/pkg");
  EXPECT_TRUE(stubs.calls().empty());
  EXPECT_TRUE(fs::is_empty(tmp.path));
}

TEST_F(Install, APackageThatNeverEndsStopsAtTheLimitBeforeAnythingIsTouched) {
  // The body opens with a valid deb signature, so only the size limit can stop it.
  service.routes({{"/pkg", {{"raw", "!<arch>\n"}, {"endless", 65536}}}});
  Result<std::string> r = std::string();
  log = captured_log([&] {
    InstallEffects effects{[&] { ++restarts; }, nullptr, [](std::chrono::milliseconds) {}};
    // 4 << 20 = 4194304, the figure in the expected error. Going over the limit is not retried.
    effects.max_package_bytes = 4 << 20;
    r = install_update({"/pkg", "pw", "deb"}, effects);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读取失败: response body exceeds the limit of 4194304 bytes");
  EXPECT_EQ(service.paths().size(), 1u) << "a package past the limit is not asked for again";
  EXPECT_TRUE(stubs.calls().empty()) << "the gateway keeps running";
  EXPECT_TRUE(fs::is_empty(tmp.path));
  EXPECT_EQ(restarts, 0);
}

TEST_F(Install, AFilePlantedBesideTheAppImageIsNeitherWrittenThroughNorMadeExecutable) {
  const auto apps = service.dir() / "apps";
  const auto running = apps / "old.AppImage";
  write_text(running, "old image");
  fs::permissions(running, fs::perms::owner_all);
  const auto victim = service.dir() / "victim";
  write_text(victim, "precious");
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  // The copy's old, foreseeable name, as another program could have prepared it.
  fs::create_symlink(victim, apps / (".corvel-update-" + std::to_string(::getpid()) + ".tmp"));
  ScopedEnv appimage("APPIMAGE", running.c_str());
  auto r = install("appimage", kElf);
  ASSERT_TRUE(r) << r.error() << log;
  EXPECT_EQ(read_text(running), kElf);
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_NE(::access(victim.c_str(), X_OK), 0);
  // The replacement must land through a copy of its own. So the folder ends with only the running
  // file and the planted link, and the victim is neither overwritten nor made executable.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 2)
      << "the running file and the planted link, no copy of ours";
}
