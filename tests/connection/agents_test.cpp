// Agent listing and chat: how outside output and bodies are read, and what is sent.
#include "gateway/connection/agents.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;

// A case with want set to nullopt expects rejection. The log fragment must appear in what the call
// logged. The {"agents":...} case shows that an object is returned whole but counted as 0 agents.
TEST(AgentList, CommandLineOutputWholeOrBetweenBrackets) {
  struct {
    std::string out;
    std::optional<json> want;
    std::string log;
  } cases[] = {
      {" [{\"id\":\"main\"}]\n", json::parse(R"([{"id":"main"}])"), "list_agents: CLI returned 1 agents"},
      {"loading config\n[{\"id\":\"a\"},{\"id\":\"b\"}]\ndone\n", json::parse(R"([{"id":"a"},{"id":"b"}])"),
       "list_agents: extracted JSON from mixed output, 2 agents"},
      // Only the first "[" and the last "]" count: a bracketed log line spoils the excerpt.
      {"[gateway] up\n[{\"id\":\"a\"}]\n", std::nullopt,
       "list_agents: CLI stdout not valid JSON: [gateway] up"},
      {R"({"agents":[{"id":"x"}]})", json::parse(R"({"agents":[{"id":"x"}]})"),
       "list_agents: CLI returned 0 agents"},
      {"] nothing [", std::nullopt, "list_agents: CLI stdout not valid JSON: ] nothing ["},
      {"", std::nullopt, "list_agents: CLI stdout not valid JSON: \n"},
      {"[not json]", std::nullopt, "list_agents: CLI stdout not valid JSON: [not json]"},
  };
  for (const auto& c : cases) {
    std::optional<json> got;
    // Captures the log of this one call, so the result and its log line are checked together.
    auto log = captured_log([&] { got = agents_from_cli_output(c.out); });
    EXPECT_EQ(got, c.want) << c.out;
    EXPECT_NE(log.find(c.log), std::string::npos) << c.out << "\n" << log;
  }
}

TEST(AgentList, LongOutputExcerptEndsOnACharacterBoundary) {
  std::string out(199, 'x');
  out += "\xE4\xBD\xA0";  // bytes 200-202: one character across the 200-byte mark
  out += std::string(100, 'y');
  auto log = captured_log([&] { EXPECT_FALSE(agents_from_cli_output(out)); });
  // Only the 199 x's may appear before the newline. A 200-byte cut would split the three-byte
  // sequence, so the whole character is dropped instead.
  EXPECT_NE(log.find("not valid JSON: " + std::string(199, 'x') + "\n"), std::string::npos) << log;
}

TEST(AgentList, ModelListEntries) {
  auto doc = json::parse(R"({"data":[
    {"id":"openclaw/default","name":"Default"},
    {"id":"openclaw/main","name":"Main"},
    {"id":"deepseek/chat","name":"x"},
    {"id":"openclaw/ops"},
    {"id":"openclaw/openclaw/twice","name":7},
    {"id":"openclaw/"},
    {"id":5},
    "openclaw/str"
  ]})");
  // Only objects whose string id starts with "openclaw/" are kept, and "openclaw/default" is
  // skipped. The prefix is stripped once, so "openclaw/openclaw/twice" becomes "twice". A missing
  // or non-string name is replaced by the full id.
  EXPECT_EQ(agents_from_model_list(doc).dump(),
            R"([{"id":"main","name":"Main"},{"id":"ops","name":"openclaw/ops"},)"
            R"({"id":"twice","name":"openclaw/openclaw/twice"},{"id":"","name":"openclaw/"}])");
  // Anything without a "data" array gives an empty array, not a failure.
  for (const char* other : {R"({})", R"({"data":{}})", R"([1])", "null"})
    EXPECT_EQ(agents_from_model_list(json::parse(other)), json::array()) << other;
}

TEST(AgentList, ModelListAddressFromTheConnectionUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"ws://127.0.0.1:18789", "http://127.0.0.1:18789/v1/models"},
      {"wss://gw.example/", "https://gw.example//v1/models"},
      {"http://h", "http://h/v1/models"},
  };
  // The scheme is swapped (ws to http, wss to https) and "/v1/models" is appended. A trailing
  // slash is not trimmed, which gives "//".
  for (const auto& [in, want] : cases) EXPECT_EQ(models_url(in), want);
}

TEST(Chat, RequestBodyInItsMemberOrder) {
  EXPECT_EQ(chat_request_body("main", "hi"),
            R"({"model":"openclaw/main","messages":[{"role":"user","content":"hi"}]})");
  // The name goes after "openclaw/" unchanged, including its leading space. Quotes and newlines
  // are escaped, while non-ASCII text passes through raw.
  EXPECT_EQ(chat_request_body(" a\"b", "你好\n"),
            "{\"model\":\"openclaw/ a\\\"b\",\"messages\":[{\"role\":\"user\",\"content\":\"你好\\n\"}]}");
}

TEST(Chat, ResponseBodies) {
  struct {
    const char* body;
    std::optional<std::string> content;
    bool empty;
    // Only the first choice's content is read, and an empty string counts as content. An empty
    // choices array sets only the flag. Null or missing content, a missing choices field, and
    // non-JSON bodies are errors.
    bool error;
  } cases[] = {
      {R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", "first", false,
       false},
      {R"({"choices":[{"message":{"content":""}}],"id":"x"})", "", false, false},
      {R"({"choices":[]})", std::nullopt, true, false},
      {R"({"choices":[{"message":{"content":null}}]})", std::nullopt, false, true},
      {R"({"choices":[{"message":{}}]})", std::nullopt, false, true},
      {R"({})", std::nullopt, false, true},
      {"<html>", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    auto r = parse_chat_response(c.body);
    EXPECT_EQ(r.content, c.content) << c.body;
    EXPECT_EQ(r.empty_choices, c.empty) << c.body;
    EXPECT_EQ(!r.error.empty(), c.error) << c.body;
  }
}
