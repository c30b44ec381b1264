// The headless driver as outside checks use it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/build_paths.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro::testing;
using nlohmann::json;

namespace {

// The driver makes its configuration directory and log files in HOME: a fresh one per call unless given.
RunResult cmd(std::vector<std::string> args, const std::string& input = {}, const std::string& home = {}) {
  // The driver's own path is put first, so `run` sees it as the program and the caller's words as
  // its arguments.
  args.insert(args.begin(), ULMARO_CMD);
  // A fresh TempDir is made on every call but used only when `home` is empty; it is destroyed only
  // when `cmd` returns, after `run` has finished with it.
  TempDir fresh;
  return run(args, input, {"HOME=" + (home.empty() ? fresh.path.string() : home)});
}

}  // namespace

// All cases share one HOME. Status 0 goes with an ok answer and 1 with ok:false. Status 2 with
// empty output covers arguments that are not JSON, no command at all, or a lone `--linger`.
TEST(UlmaroCmd, OneShotAnswersAndExitStatuses) {
  TempDir t;
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"get_app_version"}, "{\"ok\":true,\"value\":\"1.5.0\"}\n", 0},
      {{"Get_app_version"}, "{\"ok\":false,\"error\":\"Command Get_app_version not found\"}\n", 1},
      {{"get_app_version", "not json"}, "", 2},
      {{}, "", 2},
      {{"--linger"}, "", 2},
  };
  for (const auto& c : cases) {
    // Output is compared whole, including the newline that ends the single answer line.
    auto r = cmd(c.args, {}, t.path.string());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

// The driver runs with `t` as its working directory, so a relative "x" would be created there; the
// empty folder afterwards shows the arguments were checked before any file was touched.
TEST(UlmaroCmd, RefusedArgumentsCreateNothing) {
  TempDir t, home;  // the driver's own log files go to HOME
  auto r =
      run({ULMARO_CMD, "write_file", R"({"path":"x"})"}, {}, {"HOME=" + home.path.string()}, t.path.string());
  // The error names both the missing key and the command. A refused argument is an ok:false answer
  // with status 1, not a usage error.
  EXPECT_EQ(r.out,
            "{\"ok\":false,\"error\":\"invalid args `content` for command `write_file`: command write_file "
            "missing required key content\"}\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(t.path));
}

// The ids are a number, a string and an array. Answers are keyed by the dump of their id, so the
// order of the output lines does not matter.
TEST(UlmaroCmd, SessionAnswersEachRequestWithItsId) {
  auto r = cmd({"--session"}, R"({"id":1,"cmd":"get_app_version"}
{"id":"two","cmd":"read_file_base64","args":{"path":"/dev/null"}}
{"id":[3],"cmd":"no_such_command","args":{}}
)");
  EXPECT_EQ(r.status, 0);
  std::map<std::string, json> by_id;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    auto j = json::parse(l);
    // Keying by dump() keeps 1 and "1" apart: the string id is stored under "\"two\"", with its
    // quotes.
    by_id[j["id"].dump()] = j;
  }
  ASSERT_EQ(by_id.size(), 3u) << r.out;
  EXPECT_EQ(by_id["1"], json::parse(R"({"id":1,"ok":true,"value":"1.5.0"})"));
  // /dev/null yields no bytes, and the base64 of nothing is the empty string.
  EXPECT_EQ(by_id["\"two\""], json::parse(R"({"id":"two","ok":true,"value":""})"));
  // An unknown command still gets an answer carrying its own id, and the session still exits 0.
  EXPECT_EQ(by_id["[3]"]["error"], "Command no_such_command not found");
}

TEST(UlmaroCmd, SessionRefusesArgumentsThatAreNoObjectAsABadLine) {
  const std::string lines[] = {
      R"({"id":1,"cmd":"get_app_version","args":[]})",
      R"({"id":2,"cmd":"get_app_version","args":null})",
      R"({"id":3,"cmd":"write_file","args":"{\"path\":\"x\",\"content\":\"y\"}"})",
      R"({"id":4,"cmd":"get_app_version","args":5})",
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  // A valid fifth line shows that the session goes on after refused lines.
  input += R"({"id":5,"cmd":"get_app_version","args":{}})";
  input += "\n";
  TempDir cwd;
  // The working directory is `cwd`, so if request 3's write ran, it would leave "x" there.
  auto r = run({ULMARO_CMD, "--session"}, input, {"HOME=" + cwd.path.string()}, cwd.path.string());
  EXPECT_EQ(r.status, 0);
  std::map<int, json> by_id;
  std::istringstream out(r.out);
  for (std::string l; std::getline(out, l);) {
    auto j = json::parse(l);
    by_id[j["id"].get<int>()] = j;
  }
  ASSERT_EQ(by_id.size(), 5u) << r.out;
  // Each refusal quotes the whole request line verbatim, yet still echoes that line's own id.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(by_id[i + 1],
              json({{"id", i + 1}, {"ok", false}, {"error", "invalid request line: " + lines[i]}}));
  EXPECT_EQ(by_id[5], json::parse(R"({"id":5,"ok":true,"value":"1.5.0"})"));
  EXPECT_FALSE(std::filesystem::exists(cwd / "x")) << "a refused line runs nothing";
}

// In one-shot mode the same non-object arguments are a usage error: status 2, nothing on stdout,
// and the message on stderr. A session answers such a line instead.
TEST(UlmaroCmd, OneShotRefusesArgumentsThatAreNoObjectAsAUsageError) {
  TempDir cwd;
  // The last case is a JSON string whose text is a valid object; it is refused, not parsed a
  // second time.
  for (const char* args : {R"("x")", "[]", "null", "5", R"("{\"path\":\"x\",\"content\":\"y\"}")"}) {
    auto r = run({ULMARO_CMD, "write_file", args}, {}, {"HOME=" + cwd.path.string()}, cwd.path.string());
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("ARGS_JSON must be a JSON object"), std::string::npos) << args << ": " << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path)) << "a refused call runs nothing";
}

// 10 << 20 is 10485760 bytes of 'a'. Each error keeps the first 200 characters and appends the
// full byte count.
TEST(UlmaroCmd, ErrorsQuoteAtMostTheBeginningOfAHugeValue) {
  const std::string huge(10 << 20, 'a');
  const std::string cut = std::string(200, 'a') + "…(10485760 bytes)";
  // The huge value lands in four places: an argument of the wrong type, an argument echoed in a
  // command's own error, the command name itself, and padding in a request whose cmd is a number.
  const json requests[] = {
      {{"id", 1}, {"cmd", "register_corvel_chrome_mcp"}, {"args", {{"probe", huge}}}},
      {{"id", 2}, {"cmd", "read_openclaw_agent_file"}, {"args", {{"agentId", "b1"}, {"fileType", huge}}}},
      {{"id", 3}, {"cmd", huge}},
      {{"id", 4}, {"cmd", 1}, {"pad", huge}},
  };
  std::string input;
  for (const auto& r : requests) input += r.dump() + "\n";
  TempDir home;
  auto r = cmd({"--session"}, input, home.path.string());
  // The input is over 40 MiB, yet all four answers together must stay under 16 KiB.
  EXPECT_LT(r.out.size(), 16384u) << r.out.substr(0, 600);
  std::map<int, std::string> errors;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    auto j = json::parse(l);
    errors[j["id"].get<int>()] = j["error"].get<std::string>();
  }
  EXPECT_EQ(errors[1],
            "invalid args `probe` for command `register_corvel_chrome_mcp`: invalid type: string \"" + cut +
                "\", expected a boolean");
  EXPECT_EQ(errors[2], "Unknown file type: " + cut);
  EXPECT_EQ(errors[3], "Command " + cut + " not found");
  // For the fourth request the whole line is quoted, so the count is the size of that request's
  // dump, not of the huge string alone.
  EXPECT_TRUE(errors[4].starts_with("invalid request line: {")) << errors[4].substr(0, 300);
  EXPECT_TRUE(errors[4].ends_with("…(" + std::to_string(requests[3].dump().size()) + " bytes)"));
}

TEST(UlmaroCmd, ChildOutputGoesToStandardErrorNotAmongTheLines) {
  // A repair script opens in a terminal that inherits the driver's streams; the stand-in terminal
  // prints on both.
  TempDir home, bin;
  // Only the script's presence is set up; its content is empty.
  write_text(home / ".ulmaro/support/fix-gateway-restart.sh", "");
  write_text(bin / "x-terminal-emulator", "#!/bin/sh\necho child-output\necho child-error >&2\n");
  std::filesystem::permissions(bin / "x-terminal-emulator", std::filesystem::perms::owner_all);
  // PATH holds only `bin`, so x-terminal-emulator is found there. Stdout must stay one JSON line
  // while both of the child's streams end up on stderr.
  auto r = run({ULMARO_CMD, "run_support_fix", R"({"action":"restart"})"}, {},
               {"HOME=" + home.path.string(), "PATH=" + bin.path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Stdout is exactly the answer line, with no child text mixed in.
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":\"已启动修复脚本，请在弹出的终端窗口里按提示操作。\"}\n");
  EXPECT_NE(r.err.find("child-output\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("child-error\n"), std::string::npos) << r.err;
}

// Commands that act on the shell print a {"shell":...} effect line before the ordinary answer.
// quit_app's code 0 becomes the driver's exit status.
TEST(UlmaroCmd, QuitPrintsTheShellEffectAndExitsWithItsCode) {
  auto r = cmd({"quit_app"});
  EXPECT_EQ(r.out, "{\"shell\":\"exit\",\"code\":0}\n{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(r.status, 0);
  // close_window prints a window effect with op "close", then the answer.
  r = cmd({"close_window"});
  EXPECT_EQ(r.out, "{\"shell\":\"window\",\"op\":\"close\"}\n{\"ok\":true,\"value\":null}\n");
}

// /dev/zero never ends. The reported 16777217 is one byte past 16 MiB (16777216), so reading stops
// once the limit is passed rather than running on.
TEST(UlmaroCmd, EndlessFileGivesTheSizeError) {
  auto r = cmd({"read_file_base64", R"({"path":"/dev/zero"})"});
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"file too large: 16777217 bytes\"}\n");
}

TEST(UlmaroCmd, SurvivesAMillionDeepLineAndAnswersTheNextOne) {
  std::string deep = "{\"id\":1,\"cmd\":\"get_app_version\",\"args\":" + std::string(1'000'000, '[') +
                     std::string(1'000'000, ']') + "}\n";
  auto r = cmd({"--session"}, deep + R"({"id":2,"cmd":"get_app_version"})" + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The id is null because the line could not be parsed, so its id is unknown. The following line
  // is still answered normally.
  EXPECT_EQ(r.out,
            "{\"id\":null,\"ok\":false,\"error\":\"invalid request line: document nested deeper than 128 "
            "levels\"}\n"
            "{\"id\":2,\"ok\":true,\"value\":\"1.5.0\"}\n");
  // One argument of a command line holds at most 128 KiB.
  auto one = cmd({"get_app_version", std::string(60'000, '[') + std::string(60'000, ']')});
  // 60,000 '[' plus 60,000 ']' is 120,000 bytes, which is under the 128 KiB limit. So the refusal
  // comes from nesting depth, not length.
  EXPECT_EQ(one.status, 2);
  EXPECT_NE(one.err.find("ARGS_JSON cannot be read: document nested deeper than 128 levels"),
            std::string::npos)
      << one.err;
}

TEST(UlmaroCmd, ARequestGivenAMemberTwiceIsNotSent) {
  // A listener that would see the request if it were sent.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port stays zero, so the kernel picks a free port, which getsockname then reads back.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  // "method" appears twice, first GET and then DELETE. The request must be refused, not sent with
  // either value.
  std::string req = R"({"method":"GET","url":")" + url + R"(","headers":[],"method":"DELETE"})";
  // As a session line (the record under "args") and as the one-shot argument.
  struct {
    std::vector<std::string> args;
    std::string input;
  } calls[] = {
      {{"--session"}, R"({"id":1,"cmd":"corvel_fetch","args":{"req":)" + req + "}}\n"},
      {{"corvel_fetch", R"({"req":)" + req + "}"}, ""},
  };
  for (const auto& c : calls) {
    // Each call gets its own fresh HOME, because `cmd` is given no home.
    auto r = cmd(c.args, c.input);
    EXPECT_NE(r.out.find("invalid args `req` for command `corvel_fetch`: duplicate field `method`"),
              std::string::npos)
        << r.out;
  }
  // With a zero timeout, poll returns at once. A result of 0 means no connection is waiting in the
  // backlog, so neither form sent anything.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection arrived";
  ::close(fd);
}

// The page's JSON.stringify writes half a surrogate pair as an escape; the command still runs, with
// U+FFFD in its place, whether the text comes as a session line or as the one-shot argument.
TEST(UlmaroCmd, ALoneSurrogateEscapeInAnArgumentReadsAsReplacement) {
  TempDir t;
  const std::string a = (t.path / "a.txt").string(), b = (t.path / "b.txt").string();
  // The content holds a high surrogate escape, then "|", then a lone low surrogate. Separated like
  // this, neither half can pair with the other.
  auto session = cmd({"--session"}, R"({"id":1,"cmd":"write_file","args":{"path":")" + a +
                                        R"(","content":"cut \ud83d|\udc00"}})" + "\n");
  const json answer = {{"id", 1}, {"ok", true}, {"value", a}};
  EXPECT_EQ(session.out, answer.dump() + "\n") << session.err;
  // The one-shot content is only a lone high surrogate.
  auto one_shot = cmd({"write_file", R"({"path":")" + b + R"(","content":"\ud83d"})"});
  EXPECT_EQ(one_shot.status, 0) << one_shot.out << one_shot.err;
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // EF BF BD is U+FFFD in UTF-8. It appears twice, once for each unpaired half.
  EXPECT_EQ(read(a), "cut \xEF\xBF\xBD|\xEF\xBF\xBD");
  EXPECT_EQ(read(b), "\xEF\xBF\xBD");
}
