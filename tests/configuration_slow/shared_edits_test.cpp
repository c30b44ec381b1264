// openclaw.json edited by driver processes that are killed half-way or run fifty at once.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the one JSON argument that configure_ai_provider takes. Provider and key vary between
// runs, and the base URL is the same for every run.
std::string provider_args(const std::string& provider, const std::string& key) {
  return json({{"provider", provider}, {"apiKey", key}, {"baseUrl", "http://127.0.0.1:9/v1"}}).dump();
}

// Hidden siblings a writer of openclaw.json left behind.
std::size_t temp_siblings(const fs::path& dir) {
  // Counts the directory entries whose names start with the writer's temporary prefix. Only the
  // directory's top level is scanned.
  return std::count_if(fs::directory_iterator(dir), fs::directory_iterator(), [](const auto& e) {
    return e.path().filename().string().starts_with(".openclaw.json.tmp");
  });
}

// Takes the driver's final line, dropping one trailing newline first. For example, "log\n{...}\n"
// yields "{...}", and output without a newline comes back whole.
std::string last_line(std::string out) {
  if (!out.empty() && out.back() == '\n') out.pop_back();
  auto nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

}  // namespace

TEST(SharedEdits, KilledDriversLeaveTheOldOrTheNewKeyAndNoTemporaryFiles) {
  TempDir t;
  // Unsets OPENCLAW_HOME so the drivers edit the file under the HOME set below.
  ScopedEnv oc("OPENCLAW_HOME", nullptr);
  const fs::path dir = t / ".openclaw", file = dir / "openclaw.json";
  // About 1 MB of other settings, so that a kill often lands while the file is being written.
  json doc =
      json::parse(R"({"models":{"providers":{"p":{"apiKey":"k-first","baseUrl":"http://127.0.0.1:9/v1"}}}})");
  json filler = json::array();
  // Each entry is 120 copies of one letter, cycling a to z. 8000 such entries, dumped with
  // indentation, pass 1 MB, and the assertion below guards that.
  for (int i = 0; i < 8000; ++i) filler.push_back(std::string(120, static_cast<char>('a' + i % 26)));
  doc["zz"] = filler;
  write_text(file, doc.dump(2));
  ASSERT_GT(fs::file_size(file), 1'000'000u);

  SpawnOptions options;
  options.env = {{"HOME", t.path.string()}};
  auto start = [&](const std::string& key) {
    return spawn_child(ULMARO_CMD, {"configure_ai_provider", provider_args("p", key)}, options);
  };

  // How long one whole run takes here, so that the kill points cover all of it.
  std::vector<Clock::duration> runs;
  for (int i = 0; i < 3; ++i) {
    auto began = Clock::now();
    auto pid = start("k-first");
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_EQ(wait_child(*pid)->status, 0);
    runs.push_back(Clock::now() - began);
  }
  // Uses the median of three timed runs, so one slow or fast outlier does not set the kill window.
  std::sort(runs.begin(), runs.end());
  const auto whole = runs[1];

  std::string current = "k-first";
  for (int i = 0; i < 200; ++i) {
    const std::string key = "k" + std::to_string(i);
    auto pid = start(key);
    ASSERT_TRUE(pid) << pid.error();
    // Because 37 and 200 share no factor, (i*37)%200 visits each of 0..199 exactly once over the
    // 200 kills. Each kill therefore lands in a different two-hundredth of a run. For example, i=1
    // waits 37/200 of a run and i=2 waits 74/200.
    const auto delay = whole * ((i * 37) % 200) / 200;
    std::this_thread::sleep_for(delay);
    ::kill(*pid, SIGKILL);
    (void)wait_child(*pid);

    const std::string text = read_text(file);
    // Parses without throwing, so a torn file shows up as a discarded value and is reported with
    // its size.
    json now = json::parse(text, nullptr, false);
    ASSERT_FALSE(now.is_discarded()) << "kill " << i << " left " << text.size() << " bytes that do not parse";
    // The filler must survive whole, so a rewrite that kept only the provider entry fails here.
    ASSERT_EQ(now["zz"].size(), 8000u) << "kill " << i;
    const std::string stored = now["models"]["providers"]["p"]["apiKey"];
    // The stored key is either the last surviving key or the one this killed driver was writing.
    // Tracking current this way catches a rollback to any older key.
    ASSERT_TRUE(stored == current || stored == key) << "kill " << i << ": " << stored << " after " << current;
    current = stored;
    // At most the one this kill left: the next write removes it.
    ASSERT_LE(temp_siblings(dir), 1u) << "kill " << i;
  }

  // A kill never leaves the edit lock held: a last run finishes, and clears what the kills left.
  auto last =
      run({"/usr/bin/timeout", "60", ULMARO_CMD, "configure_ai_provider", provider_args("p", "k-last")}, {},
          {"HOME=" + t.path.string()});
  // The driver's answer is its final output line. The 60-second timeout turns a lock left held
  // into a failure instead of a hang.
  EXPECT_EQ(last_line(last.out), R"({"ok":true,"value":"ok"})") << last.err;
  EXPECT_EQ(json::parse(read_text(file))["models"]["providers"]["p"]["apiKey"], "k-last");
  EXPECT_EQ(temp_siblings(dir), 0u);
}

// Fifty drivers each add a different provider at the same moment. The test passes only if every
// edit is merged into the file, and the untouched gateway setting shows the other settings are
// kept.
TEST(SharedEdits, FiftyDriversAtOnceKeepEveryKey) {
  TempDir t;
  ScopedEnv oc("OPENCLAW_HOME", nullptr);
  const fs::path file = t / ".openclaw/openclaw.json";
  write_text(file, R"({"gateway":{"mode":"local"}})");
  constexpr int kDrivers = 50;
  // Sized up front, so each thread writes only its own slot and needs no lock.
  std::vector<RunResult> results(kDrivers);
  std::vector<std::thread> drivers;
  for (int i = 0; i < kDrivers; ++i)
    drivers.emplace_back([&, i] {
      results[i] = run({"/usr/bin/timeout", "120", ULMARO_CMD, "configure_ai_provider",
                        provider_args("p" + std::to_string(i), "key" + std::to_string(i))},
                       {}, {"HOME=" + t.path.string()});
    });
  // Joins every thread before the file is read, so the read sees the final state.
  for (auto& d : drivers) d.join();

  json doc = json::parse(read_text(file));
  for (int i = 0; i < kDrivers; ++i) {
    EXPECT_EQ(last_line(results[i].out), R"({"ok":true,"value":"ok"})") << i << ": " << results[i].err;
    EXPECT_EQ(doc["models"]["providers"][fmt::format("p{}", i)]["apiKey"], fmt::format("key{}", i));
  }
  EXPECT_EQ(doc["gateway"]["mode"], "local");
  EXPECT_EQ(temp_siblings(t / ".openclaw"), 0u);
}
