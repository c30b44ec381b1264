// The first-start model wizard in the real window, driven from the keyboard: what a new user sees from a
// fresh home (the waiting screen, the form, the sign-in form after skipping), and a key tested against the
// stand-in vendor and written into the gateway's configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/screen.hpp"
#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "support/vendor_standin.hpp"

using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kAccent = 0x5865F2;

/** Why the real window cannot be driven here; empty when it can. */
std::string missing_window_tool() {
  if (::geteuid() != 0) return "needs root for private namespaces";
  for (const char* tool : {"Xvfb", "xauth", "xdotool", "xwininfo", "dbus-run-session", "python3"}) {
    bool found = false;
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
      found = found || ::access((std::string(dir) + tool).c_str(), X_OK) == 0;
    if (!found) return std::string(tool) + " is not installed";
  }
  return {};
}

struct WizardRun {
  TempDir t;
  RunResult r;
  std::map<std::string, std::string> v;

  explicit WizardRun(const std::string& mode) {
    r = run_window_script("wizard_window.sh",
                          {ULMARO_BIN, ULMARO_XSHOT, ULMARO_SOURCE_DIR, t.path.string(), mode}, 300);
    v = report_of(r.out);
    // The pictures outlive the run beside the test program, for a look after a failure.
    fs::path keep = fs::current_path() / ("wizard-window-" + mode);
    std::error_code ec;
    fs::create_directories(keep, ec);
    for (const auto& e : fs::directory_iterator(t.path, ec))
      if (e.path().extension() == ".png")
        fs::copy_file(e.path(), keep / e.path().filename(), fs::copy_options::overwrite_existing, ec);
  }

  /** The script ran to its end with the window up. */
  bool started() const { return r.status == 0 && v.count("window") && v.at("window") == "yes"; }

  /** The picture the script reported under `shot_<name>`; fails the test when there is none. */
  Picture shot(const std::string& name) const {
    auto it = v.find("shot_" + name);
    std::string path = it == v.end() ? (t.path / (name + ".png")).string() : it->second;
    Picture p(path);
    EXPECT_NE(it, v.end()) << "the " << name << " picture was not taken as asked: " << r.out << r.err;
    EXPECT_NE(p.pixbuf, nullptr) << path;
    if (p.pixbuf) {
      EXPECT_EQ(p.width(), 1120) << name;
      EXPECT_EQ(p.height(), 600) << name;
    }
    return p;
  }
};

// A heading of white text, centred, under the 40 px drag strip; `area` bounds where to look.
void expect_heading(const Picture& p, Box area, int min_width, const std::string& name) {
  Box text = p.bounds(area, bright);
  ASSERT_FALSE(text.empty()) << "no white text in " << name;
  EXPECT_GE(text.top, 40) << name;
  EXPECT_GE(text.width(), min_width) << name;
  EXPECT_LE(std::abs(text.centre_x() - area.centre_x()), 12) << "the heading is off the middle in " << name;
}

// A colour glyph (an emoji font, not the empty box of a missing one) in `band`, near its middle.
void expect_emoji(const Picture& p, Box band, const std::string& name) {
  Box glyph = p.bounds(band, saturated);
  ASSERT_FALSE(glyph.empty()) << "no coloured glyph in " << name;
  EXPECT_GE(glyph.width(), 20) << name;
  EXPECT_GE(glyph.height(), 20) << name;
  EXPECT_LE(std::abs(glyph.centre_x() - band.centre_x()), 12) << "the glyph is off the middle in " << name;
}

// The form: the whole card fits the window under the drag strip, with the title (and on a tall window the ⚡)
// at its top, and the key field in it has the focus for typing.
void expect_form(const Picture& p) {
  if (!p.pixbuf) return;
  Box card = p.area_of(card_colour, 200);
  ASSERT_FALSE(card.empty()) << "no card on the form";
  EXPECT_GE(card.top, 40) << "the card starts under the drag strip";
  EXPECT_LT(card.bottom, p.height()) << "the card runs off the bottom of the window";
  // A window 700 px high or less drops the ⚡ so that the custom provider's longer form fits to its foot.
  if (p.height() > 700)
    expect_emoji(p, {card.left, card.top, card.right, std::min(card.bottom, card.top + 70)}, "the form");
  expect_heading(p, {card.left, card.top, card.right, std::min(card.bottom, card.top + 110)}, 80, "the form");
  Box field = p.area_of(colour(kAccent), 400);
  ASSERT_FALSE(field.empty()) << "the key field has no focus";
  EXPECT_TRUE(field.left >= card.left && field.right <= card.right && field.top > card.top &&
              field.bottom < card.bottom);
}

// The sign-in form: the wizard's backdrop has gone (its blurred colour spot filled the top-left corner), and
// the card holds the full-width sign-in button.
void expect_sign_in(const Picture& p) {
  if (!p.pixbuf) return;
  auto page = colour(0x1E1F22);
  EXPECT_TRUE(p.bounds({0, 0, 200, 200}, [&](const guchar* c) { return !page(c); }).empty())
      << "the wizard's backdrop is still up";
  Box card = p.area_of(card_colour, 200);
  ASSERT_FALSE(card.empty()) << "no card on the sign-in screen";
  Box button = p.area_of(colour(kAccent), 300);  // "完成配置" is narrower
  ASSERT_FALSE(button.empty()) << "no sign-in button";
  EXPECT_TRUE(button.left >= card.left && button.right <= card.right && button.top > card.top &&
              button.bottom < card.bottom);
}

class WizardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = missing_window_tool(); !why.empty()) GTEST_SKIP() << why;
  }
};

}  // namespace

TEST_F(WizardWindow, FreshHomeShowsTheWaitingScreenFirst) {
  WizardRun w("wait");
  ASSERT_TRUE(w.started()) << w.r.out << w.r.err;
  // The screen stays at least 800 ms from the page's start. A busy machine may put the window's first
  // picture later than that, and then nobody can see it.
  if (w.v.count("shot_wait") == 0) {
    long long painted = std::atoll(w.v["first_paint_ms"].c_str()),
              started = std::atoll(w.v["first_console_ms"].c_str());
    ASSERT_GT(painted, 0) << w.r.out;
    ASSERT_GT(started, 0) << w.r.out;
    if (painted - started > 800)
      GTEST_SKIP() << "the window first showed the page " << painted - started << " ms after it started";
  }

  // No card yet; a centred white heading over a wider line of light grey. (The 🤖 and the spinner are
  // animated layers, which the first pictures may not hold yet.)
  Picture wait = w.shot("wait");
  if (wait.pixbuf) {
    EXPECT_TRUE(wait.area_of(card_colour, 200).empty()) << "the waiting screen shows a card";
    Box below_strip{0, 40, wait.width(), wait.height()};
    expect_heading(wait, below_strip, 150, "the waiting screen");
    auto light = [](const guchar* p) { return p[0] >= 180 && p[1] >= 180 && p[2] >= 180; };
    Box texts = wait.bounds(below_strip, light);
    EXPECT_GE(texts.width(), 250) << "no line under the heading";
    EXPECT_GT(texts.bottom, wait.bounds(below_strip, bright).bottom + 10) << "no line under the heading";
    EXPECT_LE(std::abs(texts.centre_x() - below_strip.centre_x()), 12);
  }
}

TEST_F(WizardWindow, FreshHomeShowsTheFormAndSkippingWritesNothing) {
  WizardRun w("skip");
  ASSERT_TRUE(w.started()) << w.r.out << w.r.err;

  expect_form(w.shot("form"));

  // "跳过，稍后配置" leads to the sign-in form and writes nothing.
  EXPECT_EQ(w.v["completed"], "yes") << w.r.out;
  expect_sign_in(w.shot("signin"));
  EXPECT_FALSE(fs::exists(w.t / "home/.openclaw/openclaw.json"))
      << "skipping wrote the gateway configuration";
}

TEST_F(WizardWindow, KeyTestedAgainstAVendorIsWrittenToTheGatewayConfiguration) {
  WizardRun w("complete");
  ASSERT_TRUE(w.started()) << w.r.out << w.r.err;

  // A token without a provider still shows the form.
  expect_form(w.shot("form"));

  // The passed test is shown in green in the card, which still fits the window, and "完成配置" is enabled.
  EXPECT_EQ(w.v["tested"], "yes") << w.r.out;
  Picture tested = w.shot("tested");
  if (tested.pixbuf) {
    Box card = tested.area_of(card_colour, 200);
    ASSERT_FALSE(card.empty());
    EXPECT_GE(card.top, 40) << "the card starts under the drag strip";
    EXPECT_LT(card.bottom, tested.height()) << "the card runs off the bottom of the window";
    auto green = [](const guchar* p) { return p[1] >= 180 && p[1] > p[0] + 60 && p[1] > p[2] + 20; };
    Box passed = tested.bounds(card, green);
    ASSERT_FALSE(passed.empty()) << "no passed test shown";
    EXPECT_GE(passed.width(), 120) << "the passed test's text is cut";
    EXPECT_FALSE(tested.area_of(colour(kAccent), 200).empty()) << "完成配置 is not enabled";
  }

  EXPECT_EQ(w.v["completed"], "yes") << w.r.out;
  expect_sign_in(w.shot("signin"));

  // The typed key, trimmed, went to the vendor once as the bearer, and into the configuration beside the
  // token that was there.
  std::string vendor = w.v["vendor"];
  ASSERT_FALSE(vendor.empty()) << w.r.out;
  auto journal = read_text(w.t / "journal.jsonl");
  auto first_line = journal.substr(0, journal.find('\n'));
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
  auto req = nlohmann::json::parse(first_line, nullptr, false);
  ASSERT_FALSE(req.is_discarded()) << journal;
  EXPECT_EQ(req["method"], "GET");
  EXPECT_EQ(req["path"], "/ok/v1/models");
  EXPECT_EQ(VendorStandin::header(req, "authorization"), std::vector<std::string>{"Bearer sk-test-secret"});

  auto config = nlohmann::json::parse(read_text(w.t / "home/.openclaw/openclaw.json"), nullptr, false);
  ASSERT_TRUE(config.is_object()) << read_text(w.t / "home/.openclaw/openclaw.json");
  EXPECT_EQ(config["gateway"]["auth"]["token"], "test-gw-token");
  const auto& custom = config["models"]["providers"]["custom"];
  EXPECT_EQ(custom["apiKey"], "sk-test-secret");
  EXPECT_EQ(custom["baseUrl"], vendor + "/ok/v1");
  EXPECT_EQ(custom["api"], "openai-completions");
  // The model id typed for the custom entry is its model and the default one.
  EXPECT_EQ(custom["models"][0]["id"], "m-test") << custom.dump();
  EXPECT_EQ(config["agents"]["defaults"]["model"]["primary"], "custom/m-test") << config.dump();

  EXPECT_EQ(w.v["key_logged"], "no") << "the key reached the console or the log files";
}
