// Keys, secrets, addresses and paths holding characters that would change what they mean where they
// go (a header line, a C string) are refused by every command that takes one, before anything is
// read, sent or written.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "gateway/configuration/configuration.hpp"
#include "support/call.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

// Appending '\0' as a char keeps the NUL inside the string. Building it from one C string would
// end the text there.
std::string with_nul(const char* before, const char* after) { return std::string(before) + '\0' + after; }

}  // namespace

TEST(RefusedValues, LineBreaksNulsAndOtherAddressesAreRefusedEverywhere) {
  TempHome t;
  fs::path config = t / ".openclaw/openclaw.json";
  write_text(config, R"({"models": {"providers": {"p": {"apiKey": "k", "models": [{"id": "m"}]}}}})");
  // The snapshot proves that no failing command rewrote the config.
  const std::string before = read_text(config);
  const std::string bad_url(kBadBaseUrl);
  auto app = make_app();

  // Each error names the field that was refused. Every rejected base URL, whether it has another
  // scheme, no scheme or a NUL, gives the same kBadBaseUrl text.
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"configure_ai_provider",
       {{"provider", "deepseek"}, {"apiKey", with_nul("sk-1", "x")}},
       "api_key 不能包含空字符"},
      {"configure_ai_provider", {{"provider", "deepseek"}, {"apiKey", "sk-1\nx"}}, "api_key 不能包含换行符"},
      {"configure_ai_provider",
       {{"provider", "custom"}, {"apiKey", "k"}, {"baseUrl", "ftp://h/v1"}},
       bad_url},
      {"configure_ai_provider", {{"provider", "custom"}, {"apiKey", "k"}, {"baseUrl", "h/v1"}}, bad_url},
      {"configure_ai_provider",
       {{"provider", "custom"}, {"apiKey", "k"}, {"baseUrl", with_nul("http://h", "/v1")}},
       bad_url},
      {"update_ai_provider_key",
       {{"provider", "p"}, {"apiKey", with_nul("k", "2")}},
       "api_key 不能包含空字符"},
      {"test_ai_connection",
       {{"provider", "deepseek"}, {"apiKey", "k\r\nX-Evil: 1"}},
       "api_key 不能包含换行符"},
      {"test_ai_connection",
       {{"provider", "custom"}, {"apiKey", "k"}, {"baseUrl", "file:///etc/passwd"}},
       bad_url},
      {"configure_web_search", {{"minimaxKey", "a\nb"}}, "minimax_key 不能包含换行符"},
      {"configure_web_search",
       {{"minimaxKey", "ok"}, {"tavilyKey", with_nul("a", "b")}},
       "tavily_key 不能包含空字符"},
      {"configure_web_search", {{"deepseekKey", "a\rb"}}, "deepseek_key 不能包含换行符"},
      {"set_video_config",
       {{"models", json::array({{{"provider", "minimax"}, {"model", "hailuo"}, {"apiKey", "a\nb"}}})}},
       "hailuo 的 API Key 不能包含换行符"},
      {"test_video_model",
       {{"provider", "minimax"}, {"model", "hailuo"}, {"apiKey", with_nul("a", "b")}},
       "hailuo 的 API Key 不能包含空字符"},
      {"save_wecom_accounts",
       {{"accounts",
         json::array({{{"accountId", "a1"}, {"name", "客服"}, {"botId", "b"}, {"secret", "s\r\n"}}})}},
       "「客服」的 Secret 不能包含换行符"},
      {"keyring_store_secret",
       {{"key", "signin"}, {"secret", with_nul("pass", "word")}},
       "secret 不能包含空字符"},
      {"write_file", {{"path", with_nul((t / "out").c_str(), "x")}, {"content", "c"}}, "path 不能包含空字符"},
      {"read_file_base64", {{"path", with_nul(config.c_str(), "x")}}, "path 不能包含空字符"},
  };
  for (const auto& c : cases) {
    auto a = call(*app, c.command, c.args);
    // Every call must fail, and with exactly the expected message.
    ASSERT_FALSE(a.ok()) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.error(), c.error) << c.command << " " << c.args.dump();
  }
  // Nothing was written: the config is unchanged, and neither the files these commands save nor
  // the write_file target exist.
  EXPECT_EQ(read_text(config), before);
  EXPECT_FALSE(fs::exists(t / ".ulmaro/video.json"));
  EXPECT_FALSE(fs::exists(t / ".ulmaro/wecom_accounts.json"));
  EXPECT_FALSE(fs::exists(t / "out"));

  // Blanks around a web-search or video key are trimmed before the check, as they always were.
  EXPECT_EQ(call(*app, "configure_web_search", {{"tavilyKey", " tv-key\n"}}).value(), "ok");
  EXPECT_EQ(call(*app, "configure_ai_provider",
                 {{"provider", "custom"}, {"apiKey", "k"}, {"baseUrl", "https://h/v1"}})
                .value(),
            "ok");
}
