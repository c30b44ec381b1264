// The audit view: grant-log rows, sudo lines from the journal or the auth log, their order and limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json_file.hpp"
#include "sysperm/sandbox.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;

namespace {

// Flattens an entry to "kind|time|command", so a whole result compares in one expectation.
std::string row(const AuditEntry& e) { return e.kind + "|" + e.time + "|" + e.command; }

std::vector<std::string> rows(const std::vector<AuditEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(row(e));
  return out;
}

}  // namespace

// The time is the line's first field, so a syslog line "Mar  1 ..." gives "Mar". The command is
// the text after COMMAND= when present; a sudo line without it keeps the whole trimmed line. A
// lowercase command= counts as well. Kernel and blank lines give no row.
TEST(AuditParsing, SudoLines) {
  const std::string text =
      "2025-03-01T14:05:09+0800 host sudo[812]:      dev : TTY=pts/1 ; PWD=/home/dev ; USER=root ; "
      "COMMAND=/usr/bin/apt install jq\n"
      "2025-03-01T14:05:10+0800 host sudo[812]: pam_unix(sudo:session): session opened for user root\r\n"
      "2025-03-01T14:05:11+0800 host kernel: unrelated\n"
      "2025-03-01T14:05:12+0800 host cron[1]: x command=/bin/true  \n"
      "Mar  1 14:05:13 host sudo: dev : Command=/bin/ls ; COMMAND=/bin/id\n"
      "   \t\n"
      "   sudo   \n";
  const std::vector<std::string> want = {
      "exec|2025-03-01T14:05:09+0800|/usr/bin/apt install jq",
      "exec|2025-03-01T14:05:10+0800|2025-03-01T14:05:10+0800 host sudo[812]: pam_unix(sudo:session): "
      "session "
      "opened for user root",
      "exec|2025-03-01T14:05:12+0800|/bin/true",
      "exec|Mar|/bin/id",  // the exact-case marker wins over an earlier one in another case
      "exec|sudo|sudo",
  };
  auto parsed = parse_sudo_lines(text, 50);
  EXPECT_EQ(rows(parsed), want);
  // `raw` is the line without its trailing "\r\n".
  EXPECT_EQ(parsed[1].raw,
            "2025-03-01T14:05:10+0800 host sudo[812]: pam_unix(sudo:session): session opened for user root");
  // A limit of 2 gives the first two rows of the full result, and a limit of 0 gives none.
  EXPECT_EQ(rows(parse_sudo_lines(text, 2)), std::vector<std::string>(want.begin(), want.begin() + 2));
  EXPECT_TRUE(parse_sudo_lines(text, 0).empty());
}

// Rows are tab-separated as time, action, detail. GRANT, GRANT_FAILED, REVOKE and REVOKE_FAILED
// get Chinese labels. Other actions keep their name. REVOKE-prefixed actions are of kind revoke
// and the rest of kind grant. A later tab stays inside the detail, and an empty detail leaves
// nothing after the dash.
TEST(AuditParsing, GrantLogRows) {
  const std::string text =
      "2025-03-01 10:00:00\tGRANT\tuser=dev scopes=apt expiry=不过期\n"
      "2025-03-01 11:00:00\tGRANT_FAILED\tuser=dev scopes=apt expiry=不过期 err=SYSPERM_FAILED: "
      "提权失败（exit=1）\n"
      "stderr: boom\n"
      "2025-03-01 12:00:00\tREVOKE_FAILED\tuser=dev err=x\tmore\n"
      "2025-03-01 13:00:00\tREVOKE_EXPIRED\tuser=dev 到期自动撤销（到期时间 2025-03-01 12:59:00）\n"
      "2025-03-01 14:00:00\tREVOKE\n"
      "@1740809109\tCUSTOM\tx\r\n";
  EXPECT_EQ(
      rows(grant_log_rows(text, 50)),
      (std::vector<std::string>{
          "grant|2025-03-01 10:00:00|开启系统权限 — user=dev scopes=apt expiry=不过期",
          "grant|2025-03-01 11:00:00|开启失败 — user=dev scopes=apt expiry=不过期 err=SYSPERM_FAILED: "
          "提权失败（exit=1）",
          "revoke|2025-03-01 12:00:00|撤销失败 — user=dev err=x\tmore",
          "revoke|2025-03-01 13:00:00|REVOKE_EXPIRED — user=dev 到期自动撤销（到期时间 2025-03-01 12:59:00）",
          "revoke|2025-03-01 14:00:00|撤销系统权限 — ",
          "grant|@1740809109|CUSTOM — x",
      }));
  // The continuation line counts among the last lines though it gives no row.
  EXPECT_EQ(rows(grant_log_rows(text, 5)).front(),
            "revoke|2025-03-01 12:00:00|撤销失败 — user=dev err=x\tmore");
  // `raw` keeps the whole line, tabs included.
  EXPECT_EQ(grant_log_rows(text, 50)[2].raw, "2025-03-01 12:00:00\tREVOKE_FAILED\tuser=dev err=x\tmore");
}

// Merging sorts newest first by comparing the time strings as text, not as dates. 'M' sorts above
// '2', so "Mar" comes first. Of two rows whose times share the prefix "2025-03-02", the longer
// "2025-03-02 00:00:00" comes first.
TEST(AuditParsing, MergedNewestFirstByText) {
  auto grant = grant_log_rows(
      "2025-03-01 20:00:00\tGRANT\ta\n2025-03-01 08:00:00\tREVOKE\tb\n2025-03-02 00:00:00\tGRANT\tc\n", 50);
  auto exec = parse_sudo_lines(
      "2025-03-01T08:00:00+0800 h sudo[1]: COMMAND=/j1\nMar  1 09:00:00 h sudo: COMMAND=/a1\n"
      "2025-03-02 00:00:00 h sudo: COMMAND=/same\n",
      50);
  const auto merged = rows(merge_audit(grant, exec, 50));
  EXPECT_EQ(merged, (std::vector<std::string>{
                        "exec|Mar|/a1",  // a month name sorts above every digit
                        "grant|2025-03-02 00:00:00|开启系统权限 — c",
                        "exec|2025-03-02|/same",
                        "exec|2025-03-01T08:00:00+0800|/j1",  // "T" sorts above the blank of the same day
                        "grant|2025-03-01 20:00:00|开启系统权限 — a",
                        "revoke|2025-03-01 08:00:00|撤销系统权限 — b",
                    }));
  // The limit caps the merged result as well.
  EXPECT_EQ(merge_audit(grant, exec, 2).size(), 2u);
}

TEST(Audit, JournalSinceTheGrantLimitsAndFallbacks) {
  Sandbox box;
  write_text(box.grant_log(), "2025-03-01 10:00:00\tGRANT\tuser=dev\n");
  // A saved grant time of 1740790800 makes the view ask the journal only from that moment on,
  // through --since @1740790800.
  ASSERT_TRUE(write_state({{"apt"}, false, std::nullopt, 1740790800}).ok());
  const std::string journal = "2025-03-01T10:00:01+0800 h sudo[1]: dev : COMMAND=/usr/bin/id \xff\n";
  box.tools.answer("journalctl _COMM=sudo --no-pager -o short-iso -n 50 --since @1740790800", 0, journal);
  box.tools.answer("journalctl _COMM=sudo --no-pager -o short-iso -n 500 --since @1740790800", 0, journal);
  box.tools.answer("journalctl _COMM=sudo --no-pager -o short-iso -n 0 --since @1740790800", 0, journal);

  auto r = get_sysperm_audit(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // The invalid byte \xff turns into U+FFFD (EF BF BD), and the journal row comes before the older
  // grant row.
  EXPECT_EQ(rows(*r), (std::vector<std::string>{"exec|2025-03-01T10:00:01+0800|/usr/bin/id \xEF\xBF\xBD",
                                                "grant|2025-03-01 10:00:00|开启系统权限 — user=dev"}));
  // Entries serialise in the order time, command, raw, kind.
  EXPECT_EQ(
      compact_json(nlohmann::ordered_json((*r)[1])),
      R"({"time":"2025-03-01 10:00:00","command":"开启系统权限 — user=dev","raw":"2025-03-01 10:00:00\tGRANT\tuser=dev","kind":"grant"})");
  ASSERT_TRUE(get_sysperm_audit(1000).ok());
  // Asking for 1000 rows requests only 500 from the journal.
  EXPECT_EQ(box.tools.calls().back(),
            "journalctl _COMM=sudo --no-pager -o short-iso -n 500 --since @1740790800");
  EXPECT_TRUE(get_sysperm_audit(0)->empty());

  // Without a grant time the whole journal is asked; a failing journal falls back to the auth log.
  remove_state();
  // Without saved state there is no --since, so a journal exit of 1 sends the view to the auth log
  // in the sandbox.
  write_text(box.root / "auth.log",
             "Mar  1 09:00:00 h sudo: dev : COMMAND=/bin/ls\nMar  1 09:00:01 h cron: x\n");
  box.tools.answer("journalctl _COMM=sudo --no-pager -o short-iso -n 50", 1, "");
  EXPECT_EQ(
      rows(*get_sysperm_audit(std::nullopt)),
      (std::vector<std::string>{"exec|Mar|/bin/ls", "grant|2025-03-01 10:00:00|开启系统权限 — user=dev"}));
  // An auth log that is not UTF-8 text gives no sudo rows.
  write_text(box.root / "auth.log", "Mar  1 09:00:00 h sudo: COMMAND=/bin/ls \xff\n");
  // Only the grant row remains.
  EXPECT_EQ(get_sysperm_audit(std::nullopt)->size(), 1u);

  // Without journalctl the view fails as a whole rather than falling back, and it reports the OS
  // error.
  box.tools.remove("journalctl");
  auto missing = get_sysperm_audit(std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "读取 journalctl 失败: No such file or directory (os error 2)");
}

// Every log and the state file are FIFOs here; a blocking open or read on any of them would hang
// the test.
TEST(Audit, FifosInPlaceOfTheLogsNeitherFreezeTheViewNorTheGrantLog) {
  Sandbox box;
  std::filesystem::create_directories(box.grant_log().parent_path());
  ASSERT_EQ(::mkfifo(box.grant_log().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((box.root / "auth.log").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(box.state().c_str(), 0600), 0);
  box.tools.answer("journalctl _COMM=sudo --no-pager -o short-iso -n 50", 1, "");
  // Each is skipped as no file of ours: no rows from it, and nothing waits for a writer or reader.
  auto r = get_sysperm_audit(std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  // Appending returns without a reader on the FIFO, and read_state treats the FIFO as no state.
  append_grant_log("GRANT", "user=dev");
  EXPECT_FALSE(read_state());
}
