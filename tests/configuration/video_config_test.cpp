// The video model list in video.json: saving with kept keys, listing with masks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "gateway/configuration/configuration.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

namespace {

// Each test builds its own VideoHome, so file() names a video.json under that test's own home and
// no test sees another's file.
struct VideoHome {
  TempHome home;
  std::filesystem::path file() const { return home / ".ulmaro/video.json"; }
};

// Folds a Result into one string, so success and refusal compare in a single EXPECT_EQ and a
// failure prints its text; a success valued "ok" reads "ok:ok".
std::string answer(const Result<std::string>& r) { return r ? "ok:" + *r : "err:" + r.error(); }

}  // namespace

TEST(VideoConfig, SavesTrimmedEntriesAndKeepsStoredKeys) {
  VideoHome h;
  // The padded strings are stored trimmed, the unknown "extra" member is dropped, and the second
  // entry, which has no name, gets name "".
  ASSERT_EQ(answer(set_video_config({json{{"provider", " minimax "},
                                          {"model", " m1 "},
                                          {"name", " One "},
                                          {"apiKey", " sk-1234567 "},
                                          {"extra", 1}},
                                     json{{"provider", "p2"}, {"model", "m2"}, {"apiKey", "k2"}}})),
            "ok:ok");
  // The expected text is written with sorted keys and two-space indents.
  EXPECT_EQ(read_text(h.file()), R"({
  "models": [
    {
      "apiKey": "sk-1234567",
      "model": "m1",
      "name": "One",
      "provider": "minimax"
    },
    {
      "apiKey": "k2",
      "model": "m2",
      "name": "",
      "provider": "p2"
    }
  ]
})");
  struct stat st;
  ASSERT_EQ(::stat(h.file().c_str(), &st), 0);
  // Only the permission bits are compared; 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds keys";

  // Reordered without keys (absent or blank): the default moves, every key stays.
  ASSERT_EQ(answer(set_video_config({json{{"provider", "p2"}, {"model", "m2"}},
                                     json{{"provider", "minimax"}, {"model", "m1"}, {"apiKey", "  "}}})),
            "ok:ok");
  auto listing = get_video_config();
  // The masks trace the stored keys: "sk-1234567" becomes "****4567" (the last four kept), and
  // "k2", four characters or fewer, becomes "****". Only the first entry is the default.
  EXPECT_EQ(listing, json::parse(R"({"configured":true,"models":[
    {"apiKeyMasked":"****","isDefault":true,"model":"m2","name":"","provider":"p2"},
    {"apiKeyMasked":"****4567","isDefault":false,"model":"m1","name":"","provider":"minimax"}]})"));
}

TEST(VideoConfig, RefusalsLeaveTheFileAsItWas) {
  VideoHome h;
  write_text(
      h.file(),
      R"({"models":[{"provider":"p","model":"m","apiKey":""},{"provider":"p","model":"m","apiKey":"later"}]})");
  // Captured once, so every refusal in the loop must leave the same bytes, including after the
  // refusals before it.
  const std::string before = read_text(h.file());
  struct Case {
    std::vector<json> list;
    std::string want;
  } cases[] = {
      {{}, "err:至少需要配置一个视频模型"},
      {{json{{"provider", "a"}, {"model", "b"}, {"apiKey", "k"}}, json{{"provider", "  "}, {"model", "b"}}},
       "err:每个视频模型都需要 provider 和 model"},
      {{json{{"provider", "a"}, {"model", 5}, {"apiKey", "k"}}}, "err:每个视频模型都需要 provider 和 model"},
      {{json("text")}, "err:每个视频模型都需要 provider 和 model"},
      {{json{{"provider", "x"}, {"model", " m9 "}}}, "err:m9 的 API Key 不能为空"},
      // The first stored entry of that provider and model decides, even without a key.
      {{json{{"provider", "p"}, {"model", "m"}}}, "err:m 的 API Key 不能为空"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(set_video_config(c.list)), c.want);
    EXPECT_EQ(read_text(h.file()), before);
  }
}

TEST(VideoConfig, ListingOfMissingOrOddFiles) {
  VideoHome h;
  // The same empty listing answers a missing file, text that is not JSON, a models value that is
  // not a list, and a top level that is not an object.
  const json empty = {{"configured", false}, {"models", json::array()}};
  EXPECT_EQ(get_video_config(), empty);
  for (const char* text : {"not json", R"({"models":{}})", R"([1])"}) {
    write_text(h.file(), text);
    EXPECT_EQ(get_video_config(), empty) << text;
  }
  // The entry 7 lists with every field empty yet is still first, so it is the default. The numeric
  // provider reads as "", and the padded key is trimmed before masking.
  write_text(h.file(), R"({"models":[7,{"provider":1,"model":"m","apiKey":" 中文密钥五六 "}]})");
  EXPECT_EQ(get_video_config()["models"], json::parse(R"([
    {"apiKeyMasked":"","isDefault":true,"model":"","name":"","provider":""},
    {"apiKeyMasked":"****密钥五六","isDefault":false,"model":"m","name":"","provider":""}])"));
}

TEST(VideoConfig, KeyMask) {
  struct Case {
    std::string key, mask;
  } cases[] = {{"", ""},
               {"   ", ""},
               {"abcd", "****"},
               {"abcde", "****bcde"},
               {" 12345678 ", "****5678"},
               {"中文密钥五", "****文密钥五"}};
  // Cases show the rule: trim, then "" stays "", four or fewer characters give "****", and longer
  // keys keep their last four characters, counted as characters rather than bytes.
  for (const auto& c : cases) EXPECT_EQ(mask_key(c.key), c.mask) << c.key;
}
