// The configuration directories, the key/value settings and the openclaw.json edit cycle.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "gateway/configuration/configuration.hpp"
#include "gateway/configuration/paths_detail.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Only the permission bits are returned. The stat result is not checked, so a missing path yields
// 0 from the zeroed struct.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Hidden ".tmp" siblings a writer left in the folder.
std::vector<std::string> temp_siblings(const fs::path& dir) {
  std::vector<std::string> out;
  // A name counts if it starts with a dot and contains ".tmp" anywhere after that.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".") &&
        e.path().filename().string().find(".tmp") != std::string::npos)
      out.push_back(e.path().filename());
  return out;
}

// Always reports EXDEV, the error rename gives across file systems, which sends prepare_config_dir
// down its copy path.
int no_rename(const fs::path&, const fs::path&) { return EXDEV; }
// Returns 0 on success and otherwise errno, the same shape no_rename returns.
int real_rename(const fs::path& a, const fs::path& b) {
  return std::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// The variable is trimmed of ASCII and Unicode blanks (U+3000, U+00A0). A value that is blank,
// unset or invalid UTF-8 falls back to home. With no home, an unset value gives a literal "~", and
// a relative value stays relative.
TEST(OpenclawHome, FromVariableHomeOrLiteralTilde) {
  fs::path home = "/home/u";
  struct {
    const char* env;
    std::optional<fs::path> home;
    fs::path want;
  } cases[] = {
      {"  /srv/gw \t", home, "/srv/gw/.openclaw"}, {"\u3000/srv/中\u00a0", home, "/srv/中/.openclaw"},
      {"   ", home, "/home/u/.openclaw"},          {"", home, "/home/u/.openclaw"},
      {nullptr, home, "/home/u/.openclaw"},        {"\xff/bad", home, "/home/u/.openclaw"},
      {nullptr, std::nullopt, "~/.openclaw"},      {"rel", std::nullopt, "rel/.openclaw"},
  };
  // The variable, or "(unset)", is printed so a failing case can be told apart.
  for (const auto& c : cases)
    EXPECT_EQ(config_detail::openclaw_home_from(c.env, c.home), c.want) << (c.env ? c.env : "(unset)");
}

TEST(ConfigDir, MovesLegacyFolderOnceAndKeepsItsFiles) {
  TempHome t;
  write_text(t / ".corvel/gateway.json", "{\n  \"apiUrl\": \"x\"\n}");
  write_text(t / ".corvel/sub/deep.txt", "deep");
  // A real rename moves the whole tree, so the legacy folder disappears and nested files arrive
  // intact.
  EXPECT_EQ(config_detail::prepare_config_dir(t.path, real_rename), t / ".ulmaro");
  EXPECT_FALSE(fs::exists(t / ".corvel"));
  EXPECT_EQ(read_text(t / ".ulmaro/sub/deep.txt"), "deep");

  // read_corvel_config finds the moved gateway.json through its own directory lookup, with no path
  // passed in.
  EXPECT_EQ(read_corvel_config("gateway"), json({{"apiUrl", "x"}}));
  // A later legacy folder is ignored.
  write_text(t / ".corvel/other.json", "1");
  // The move happens once: after .ulmaro exists, a new .corvel is left alone and its files are
  // neither moved nor copied.
  EXPECT_EQ(corvel_config_dir(), t / ".ulmaro");
  EXPECT_TRUE(fs::exists(t / ".corvel/other.json"));
  EXPECT_FALSE(fs::exists(t / ".ulmaro/other.json"));
}

// When rename fails, regular files and subfolders are copied, a directory symlink is not
// recreated, and the legacy folder stays.
TEST(ConfigDir, CopiesWhenTheMoveFailsAndLeavesTheLegacyFolder) {
  TempDir t;
  write_text(t / ".corvel/a.json", "[1]");
  write_text(t / ".corvel/sub/b.json", "{}");
  fs::create_directory_symlink("/", t / ".corvel/link");
  EXPECT_EQ(config_detail::prepare_config_dir(t.path, no_rename), t / ".ulmaro");
  EXPECT_EQ(read_text(t / ".ulmaro/a.json"), "[1]");
  EXPECT_EQ(read_text(t / ".ulmaro/sub/b.json"), "{}");
  // symlink_status checks the link itself rather than its target, so any link left behind would
  // count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / ".ulmaro/link")));
  EXPECT_TRUE(fs::exists(t / ".corvel/a.json"));
}

TEST(ConfigDir, RegularFileInPlaceOrNoHome) {
  TempDir t;
  write_text(t / ".ulmaro", "file");
  write_text(t / ".corvel/a.json", "1");
  // A regular file named .ulmaro is returned as the path but not replaced, and the legacy folder
  // is not touched.
  EXPECT_EQ(config_detail::prepare_config_dir(t.path, real_rename), t / ".ulmaro");
  EXPECT_TRUE(fs::is_regular_file(t / ".ulmaro"));
  EXPECT_TRUE(fs::exists(t / ".corvel/a.json"));

  // With HOME pointing at that file, the configuration directory would have to be below a regular
  // file.
  ScopedEnv home("HOME", (t / ".ulmaro").c_str());
  // The directory cannot exist below a file: the settings commands report the system error.
  auto w = write_corvel_config("k", 1);
  ASSERT_FALSE(w);
  // ENOTDIR is reported with the "(os error 20)" suffix after the prefix.
  EXPECT_EQ(w.error(), "创建配置目录失败: Not a directory (os error 20)");

  TempDir cwd;
  auto old = fs::current_path();
  fs::current_path(cwd.path);
  // With no home, a relative ".ulmaro" is created in the working directory.
  EXPECT_EQ(config_detail::prepare_config_dir(std::nullopt, real_rename), ".ulmaro");
  EXPECT_TRUE(fs::is_directory(cwd / ".ulmaro"));
  fs::current_path(old);
}

// Refused keys cover a slash, "..", a dot, non-ASCII and a space. Reading a refused key gives an
// empty object, not an error.
TEST(Settings, KeysFilesAndModes) {
  TempHome t;
  // Refused keys create nothing, not even the directory.
  for (const char* key : {"a/b", "../x", "a.b", "中", "a b"}) {
    auto w = write_corvel_config(key, 1);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), std::string("无效的配置键: ") + key);
    EXPECT_EQ(read_corvel_config(key), json::object());
    EXPECT_EQ(restrict_config_file(key).error(), std::string("无效的配置键: ") + key);
  }
  // The refusals come before any directory is made.
  EXPECT_FALSE(fs::exists(t / ".ulmaro"));

  // The empty key is accepted and maps to the hidden file ".json".
  ASSERT_TRUE(write_corvel_config("", json::array({1})));
  // Values are written with a two-space indent and no trailing newline.
  EXPECT_EQ(read_text(t / ".ulmaro/.json"), "[\n  1\n]");
  EXPECT_EQ(read_corvel_config(""), json::array({1}));
  EXPECT_EQ(mode_of(t / ".ulmaro/.json"), 0600u);

  ASSERT_TRUE(write_corvel_config("Bot-ids_2", nullptr));
  // A null value is written as the bare text "null".
  EXPECT_EQ(read_text(t / ".ulmaro/Bot-ids_2.json"), "null");

  // The page keeps tokens in this store: a file left readable by others (an older version
  // created them so) is owner-only again after a rewrite; restrict does the same on its own.
  ::chmod((t / ".ulmaro/.json").c_str(), 0644);
  ASSERT_TRUE(write_corvel_config("", 2));
  EXPECT_EQ(mode_of(t / ".ulmaro/.json"), 0600u);
  EXPECT_EQ(read_corvel_config(""), 2);
  ::chmod((t / ".ulmaro/.json").c_str(), 0644);
  ASSERT_TRUE(restrict_config_file(""));
  EXPECT_EQ(mode_of(t / ".ulmaro/.json"), 0600u);
  // Restricting a key with no file reports ENOENT under the permission prefix.
  EXPECT_EQ(restrict_config_file("absent").error(), "设置权限失败: No such file or directory (os error 2)");

  write_text(t / ".ulmaro/broken.json", "{");
  write_text(t / ".ulmaro/latin.json", "\"\xe9\"");
  // Unparsable JSON, invalid UTF-8 (a lone 0xE9) and a missing file all read as an empty object.
  EXPECT_EQ(read_corvel_config("broken"), json::object());
  EXPECT_EQ(read_corvel_config("latin"), json::object());
  EXPECT_EQ(read_corvel_config("absent"), json::object());

  fs::create_directories(t / ".ulmaro/dir.json");
  // A directory in the file's place fails with EISDIR, error 21.
  EXPECT_EQ(write_corvel_config("dir", 1).error(), "写入配置失败: Is a directory (os error 21)");
}

TEST(AtomicWriteJson, ReplacesThroughAHiddenSiblingOwnerOnly) {
  TempDir t;
  write_text(t / "device.json", "old");
  ::chmod((t / "device.json").c_str(), 0644);
  // Keys come out sorted ("a" before "b") and "中" stays unescaped. The 0644 file ends up 0600,
  // with no temp sibling left.
  ASSERT_TRUE(atomic_write_json(t / "device.json", json{{"b", 1}, {"a", "中"}}));
  EXPECT_EQ(read_text(t / "device.json"), "{\n  \"a\": \"中\",\n  \"b\": 1\n}");
  EXPECT_EQ(mode_of(t / "device.json"), 0600u);
  EXPECT_EQ(temp_siblings(t.path), std::vector<std::string>{});

  // No final component, a missing directory, a directory in the target's place: nothing written.
  EXPECT_FALSE(atomic_write_json(t / "sub/..", 1));
  EXPECT_FALSE(atomic_write_json(t / "missing/x.json", 1));
  // A missing parent directory is not created.
  EXPECT_FALSE(fs::exists(t / "missing"));
  fs::create_directories(t / "d.json/inner");
  EXPECT_FALSE(atomic_write_json(t / "d.json", 1));
  EXPECT_EQ(temp_siblings(t.path), std::vector<std::string>{});
  // Invalid UTF-8 inside a value fails during serialisation, before the target exists.
  EXPECT_FALSE(atomic_write_json(t / "x.json", json{{"k", "\xff"}}));
  EXPECT_FALSE(fs::exists(t / "x.json"));
}

TEST(EditCycle, BrokenFilesAreNeverReplaced) {
  TempHome t{{.openclaw_home_here = true}};
  fs::path file = t / ".openclaw/openclaw.json";
  // Two hundred levels of nesting are refused as well.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string contents[] = {"{", "{\"a\":\xff}", "{} x", "{} /* open", "", deep};
  // Each broken form is tried with both the in-place and the atomic writer. The callback never
  // runs and the bytes stay as they were.
  for (const auto& bytes : contents) {
    write_text(file, bytes);
    for (bool atomic : {false, true}) {
      bool called = false;
      auto out =
          edit_openclaw_json({.create_dir = true, .atomic = atomic}, [&](json&) { return called = true; });
      EXPECT_FALSE(out.written());
      EXPECT_FALSE(called);
      EXPECT_EQ(read_text(file), bytes);
    }
  }
  fs::remove(file);
  fs::create_directories(file);
  // openclaw.json being a directory counts as Unreadable, not Missing.
  EXPECT_EQ(edit_openclaw_json({}, [](json&) { return true; }).status, EditOutcome::Unreadable);
}

// The gateway reads openclaw.json as JSON5. A rewrite keeps every value of a hand-edited file but not
// its comments: an edit that would write refuses then, naming the file and the first comment's line;
// the other forms (a trailing comma, names without quotes) carry nothing a rewrite loses.
TEST(EditCycle, HandEditedFilesAreEditedUnlessTheRewriteWouldDropComments) {
  TempHome t{{.openclaw_home_here = true}};
  fs::path file = t / ".openclaw/openclaw.json";
  const auto add_key = [](json& doc) {
    doc["added"] = true;
    return true;
  };
  const std::string commented = "{\n  \"a\": 1,\n  /* 为什么 */\n  b: 'x',\n}\n";
  for (bool atomic : {false, true}) {
    write_text(file, commented);
    auto out = edit_openclaw_json({.atomic = atomic}, add_key);
    EXPECT_EQ(out.status, EditOutcome::HoldsComments);
    EXPECT_EQ(edit_error(out),
              "配置文件 " + file.string() +
                  " 含有手写的注释（第 3 行）。写回该文件会丢掉这些注释，乌玛罗没有写入；请删除注释后重试");
    EXPECT_EQ(read_text(file), commented);
    // An edit with nothing to change writes nothing, so it loses nothing.
    EXPECT_EQ(edit_openclaw_json({.atomic = atomic}, [](json&) { return false; }).status,
              EditOutcome::Declined);

    // Unquoted and single-quoted names, a hex number, a leading-dot number and trailing commas are
    // all accepted. The rewrite stores 0x10 as 16 and .5 as 0.5.
    write_text(file, "{\n  a: 1,\n  'b': [0x10, .5,],\n}\n");
    ASSERT_TRUE(edit_openclaw_json({.atomic = atomic}, add_key).written());
    EXPECT_EQ(json::parse(read_text(file)), json::parse(R"({"a": 1, "added": true, "b": [16, 0.5]})"));
  }
}

TEST(EditCycle, EditsOnlyOwnKeysSortsAndHonoursTheWritersChoices) {
  TempHome t{{.openclaw_home_here = true}};
  fs::path file = t / ".openclaw/openclaw.json";

  // Missing file: skip, or an empty object (the directory only when asked for).
  EXPECT_EQ(edit_openclaw_json({.missing_as_empty = false}, [](json&) { return true; }).status,
            EditOutcome::Missing);
  // By default a missing file reads as an empty object, but the .openclaw directory is not
  // created, so the write fails with ENOENT.
  auto no_dir = edit_openclaw_json({}, [](json& d) {
    d["a"] = 1;
    return true;
  });
  EXPECT_EQ(no_dir.status, EditOutcome::WriteFailed);
  EXPECT_EQ(no_dir.error, "No such file or directory (os error 2)");
  // With create_dir the directory is made, and the new file is 0600.
  ASSERT_TRUE(edit_openclaw_json({.create_dir = true}, [](json& d) {
                d["gateway"]["mode"] = "local";
                return true;
              }).written());
  EXPECT_EQ(mode_of(file), 0600u);

  write_text(file, R"({"zeta":{"b":2,"a":1},"alpha":[3,{"y":1,"x":2}],"gateway":{"port":1}})");
  ::chmod(file.c_str(), 0640);
  // The inode is recorded to show later that the file was replaced rather than rewritten.
  struct stat before {};
  ::stat(file.c_str(), &before);
  ASSERT_TRUE(edit_openclaw_json({}, [](json& d) {
                d["gateway"]["auth"]["mode"] = "token";
                return true;
              }).written());
  // Keys are sorted at every depth, including objects inside arrays, with a two-space indent and
  // no final newline.
  EXPECT_EQ(read_text(file),
            "{\n  \"alpha\": [\n    3,\n    {\n      \"x\": 2,\n      \"y\": 1\n    }\n  ],\n"
            "  \"gateway\": {\n    \"auth\": {\n      \"mode\": \"token\"\n    },\n    \"port\": 1\n  },\n"
            "  \"zeta\": {\n    \"a\": 1,\n    \"b\": 2\n  }\n}");
  struct stat after {};
  ::stat(file.c_str(), &after);
  // Replaced whole, never rewritten in place; the keys it holds leave it owner-only.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(mode_of(file), 0600u);

  std::string kept = read_text(file);
  // A callback returning false is Declined, and the file's bytes are untouched.
  EXPECT_EQ(edit_openclaw_json({}, [](json&) { return false; }).status, EditOutcome::Declined);
  EXPECT_EQ(read_text(file), kept);

  // The atomic writer replaces the file too, giving a new inode and 0600.
  ASSERT_TRUE(edit_openclaw_json({.atomic = true}, [](json& d) {
                d["tools"] = {{"exec", {{"mode", "full"}}}};
                return true;
              }).written());
  struct stat replaced {};
  ::stat(file.c_str(), &replaced);
  EXPECT_NE(replaced.st_ino, after.st_ino);
  EXPECT_EQ(mode_of(file), 0600u);
  // The unrelated "zeta" key survives the atomic edit.
  EXPECT_EQ(read_openclaw_json().value["tools"]["exec"]["mode"], "full");
  EXPECT_EQ(read_openclaw_json().value["zeta"]["b"], 2);
}

// Fifty threads each add their own key. Finding all fifty shows no read-modify-write overwrote
// another's result.
TEST(EditCycle, ConcurrentWritersInOneProcessLoseNothing) {
  TempHome t{{.openclaw_home_here = true}};
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i)
    writers.emplace_back([i] {
      // Half in place, half through the atomic writer: both go through the one lock.
      auto out = edit_openclaw_json({.create_dir = true, .atomic = i % 2 == 1}, [i](json& d) {
        d[fmt::format("k{}", i)] = i;
        return true;
      });
      EXPECT_TRUE(out.written()) << out.error;
    });
  for (auto& w : writers) w.join();
  json doc = read_openclaw_json().value;
  ASSERT_EQ(doc.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(doc[fmt::format("k{}", i)], i);
}

TEST(EditCycle, WaitsWhileAnotherProcessHoldsTheEditLock) {
  TempHome t{{.openclaw_home_here = true}};
  // The lock file lives in .ulmaro, so that folder must exist before lock_file can open it.
  fs::create_directories(t / ".ulmaro");
  // A lock of its own on the file stands in for another process: flock orders open files, not
  // processes, so this process's edit must wait for it just the same.
  auto other = lock_file(t / ".ulmaro/openclaw.json.lock");
  ASSERT_TRUE(other) << other.error();
  std::atomic<bool> written = false;
  std::thread editor([&] {
    written = edit_openclaw_json({.create_dir = true}, [](json& d) {
                d["k"] = 1;
                return true;
              }).written();
  });
  // After 300 ms the editor must still be blocked, with no file written yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(written) << "edited while another process held the lock";
  EXPECT_FALSE(fs::exists(t / ".openclaw/openclaw.json"));
  *other = FileLock();
  // The lock was released by overwriting `other` with an empty FileLock, so the editor can now
  // finish.
  editor.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(read_openclaw_json().value, json({{"k", 1}}));

  // An edit started inside another one on the same thread does not wait for its own lock.
  auto nested = edit_openclaw_json({}, [](json& d) {
    auto inner = edit_openclaw_json({}, [](json& in) {
      in["inner"] = true;
      return true;
    });
    d["outer"] = inner.written();
    return true;
  });
  EXPECT_TRUE(nested.written());
  // "outer" is true only if the inner edit reported written, so the nested edit did not deadlock
  // on the lock its own thread holds.
  EXPECT_EQ(read_openclaw_json().value["outer"], true);
}

TEST(SettingsCommands, DriverWritesPythonIdenticalOwnerOnlyFile) {
  TempDir t;
  std::string value = R"({"b":1,"a":[],"c":"é/\n"})";
  auto w = run({ULMARO_CMD, "write_corvel_config", R"({"key":"k","value":)" + value + "}"}, {},
               {"HOME=" + t.path.string()});
  EXPECT_EQ(w.out, "{\"ok\":true,\"value\":\"ok\"}\n");
  // Python's json.dumps with indent 2, sorted keys and ensure_ascii off is the reference. The
  // driver's file must match it byte for byte.
  auto py = run(
      {"/usr/bin/python3", "-c",
       "import json,sys;sys.stdout.buffer.write(json.dumps(json.loads(sys.argv[1]),indent=2,sort_keys=True,"
       "ensure_ascii=False).encode())",
       value});
  EXPECT_EQ(read_text(t / ".ulmaro/k.json"), py.out);
  EXPECT_EQ(mode_of(t / ".ulmaro/k.json"), 0600u);

  auto r = run({ULMARO_CMD, "read_corvel_config", R"({"key":"k"})"}, {}, {"HOME=" + t.path.string()});
  // Reading returns the same value in compact form inside the answer.
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":" + json::parse(value).dump() + "}\n");
  auto bad =
      run({ULMARO_CMD, "write_corvel_config", R"({"key":"a/b","value":1})"}, {}, {"HOME=" + t.path.string()});
  EXPECT_EQ(bad.out, "{\"ok\":false,\"error\":\"无效的配置键: a/b\"}\n");
  // Leaving out "value" is an argument error, so the status is 1.
  auto missing = run({ULMARO_CMD, "write_corvel_config", R"({"key":"a"})"}, {}, {"HOME=" + t.path.string()});
  EXPECT_EQ(missing.status, 1);
  auto restrict =
      run({ULMARO_CMD, "restrict_config_file", R"({"key":"nope"})"}, {}, {"HOME=" + t.path.string()});
  // Restricting a key with no file gives the same ENOENT text as the library call.
  EXPECT_EQ(restrict.out,
            "{\"ok\":false,\"error\":\"设置权限失败: No such file or directory (os error 2)\"}\n");
}
