// Machine identity and device name from stand-in system files.
#include <gtest/gtest.h>

#include <regex>

#include "gateway/supervisor/supervisor.hpp"
#include "support/build_paths.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/run.hpp"
#include "support/stub_tools.hpp"
#include "support/temp_dir.hpp"

using namespace ulmaro;
using namespace ulmaro::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A temporary home in which every system source the identity code reads is a path the test
// controls, so each test decides which sources exist; the two machine id files are tried in the
// listed order, and device_json is where a generated id is kept.
struct Machine {
  TempHome dir{{.home = "home"}};
  MachineIdentitySources sources{
      dir / "product_uuid", {dir / "machine-id", dir / "dbus-machine-id"}, dir / "hostname"};
  fs::path device_json = dir / "home/.ulmaro/device.json";
};

}  // namespace

TEST(MachineHash, FirstUsableSystemSourceAsFound) {
  struct {
    const char *uuid, *machine_id, *dbus_id, *want;
  } cases[] = {
      {"4C4C4544-0042-3510-8052-B4C04F383432\n", "m1\n", "d1", "4C4C4544-0042-3510-8052-B4C04F383432"},
      {"03000200-0400-0500-0006-000700080009\n", " m1 \n", "d1", "m1"},
      {"00000000-0000-0000-0000-000000000000", "m1", "d1", "m1"},
      {" \n", nullptr, "d1\n", "d1"},
      {nullptr, "\xE3\x80\x80\n", "d1", "d1"},  // blank in the Unicode sense
  };
  // Each case writes only the files it names, and the first source with usable text wins, trimmed
  // of surrounding white space: case one takes the product uuid, cases two and three reject the
  // uuid they give and fall back to machine-id "m1", and cases four and five find the earlier
  // sources blank and use the second machine id file.
  for (const auto& c : cases) {
    Machine m;
    if (c.uuid) write_text(m.sources.dmi_product_uuid, c.uuid);
    if (c.machine_id) write_text(m.sources.machine_id_files[0], c.machine_id);
    if (c.dbus_id) write_text(m.sources.machine_id_files[1], c.dbus_id);
    EXPECT_EQ(machine_hash(m.sources), c.want) << c.want;
    // With a usable system source no id is generated, so nothing is written to device_json.
    EXPECT_FALSE(fs::exists(m.device_json));
  }
  Machine m;
  write_text(m.sources.machine_id_files[1], "d1");
  auto log = captured_log([&] { machine_hash(m.sources); });
  // The log names the file the id was read from.
  EXPECT_NE(log.find("machine_hash: using " + m.sources.machine_id_files[1].string()), std::string::npos)
      << log;
}

TEST(MachineHash, GeneratedOnceThenReadFromDeviceJson) {
  Machine m;
  std::string first;
  auto log = captured_log([&] { first = get_machine_hash(m.sources); });
  // The pattern is a random UUID in the RFC 4122 layout: version digit 4 and a variant digit of 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(
      first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first;
  EXPECT_NE(log.find("machine_hash: generated new device_id: " + first), std::string::npos) << log;
  EXPECT_NE(log.find("machine_hash: persisted device_id to " + m.device_json.string()), std::string::npos)
      << log;
  // The stored file holds exactly one key, device_id.
  EXPECT_EQ(json::parse(read_text(m.device_json)), json({{"device_id", first}}));

  std::string second;
  log = captured_log([&] { second = get_machine_hash(m.sources); });
  EXPECT_EQ(second, first);
  // The second call returns the stored id and does not generate a new one.
  EXPECT_NE(log.find("machine_hash: using corvel device_id"), std::string::npos) << log;
}

TEST(MachineHash, DeviceJsonShapes) {
  struct {
    const char* file;
    bool reused;
    json kept;  // other keys expected after a new id is stored
  } cases[] = {
      {R"({"device_id":" spaced "})", true, {}},
      {R"({"device_id":"","name":"x","n":1})", false, {{"name", "x"}, {"n", 1}}},
      {R"({"device_id":5,"name":"x"})", false, {{"name", "x"}}},
      {R"([1,2])", false, json::object()},
      {"not json", false, json::object()},
  };
  // With no system source present, a non-empty string id is reused exactly as stored; an empty or
  // non-string id, a non-object or text that is not JSON gets a new id, and other keys are kept
  // only when the file was an object.
  for (const auto& c : cases) {
    Machine m;
    write_text(m.device_json, c.file);
    auto id = machine_hash(m.sources);
    if (c.reused) {
      EXPECT_EQ(id, " spaced ") << "returned unchanged, not trimmed";
      EXPECT_EQ(read_text(m.device_json), c.file);
      continue;
    }
    // Expected content: the kept keys plus the newly generated id.
    json want = c.kept;
    want["device_id"] = id;
    EXPECT_EQ(json::parse(read_text(m.device_json)), want) << c.file;
  }
}

TEST(DeviceName, HostnameFileThenProgramThenUnknown) {
  Machine m;
  StubTools stubs({"hostname"});
  write_text(m.sources.hostname_file, "  box-1\n");
  // Text in the hostname file wins once it is trimmed of white space.
  EXPECT_EQ(get_device_name(m.sources), "box-1");
  // The hostname program is not run when the file already supplies a name.
  EXPECT_TRUE(stubs.calls().empty());

  write_text(m.sources.hostname_file, "\n");
  // A blank file falls through to the hostname program, whose output is trimmed as well.
  stubs.answer("hostname", 0, "from-cmd\\n");
  std::string name;
  auto log = captured_log([&] { name = get_device_name(m.sources); });
  EXPECT_EQ(name, "from-cmd");
  EXPECT_NE(log.find("device_name: from hostname cmd = from-cmd"), std::string::npos) << log;

  stubs.answer("hostname", 1, "x\\n");
  // A non-zero exit, blank output and a missing program all end in "Unknown Device".
  EXPECT_EQ(get_device_name(m.sources), "Unknown Device");
  stubs.answer("hostname", 0, " \\n");
  EXPECT_EQ(get_device_name(m.sources), "Unknown Device");
  stubs.remove("hostname");
  log = captured_log([&] { name = get_device_name(m.sources); });
  EXPECT_EQ(name, "Unknown Device");
  EXPECT_NE(log.find("device_name: unable to determine hostname"), std::string::npos) << log;
}

TEST(MachineHash, StableThroughTheCommandDriver) {
  TempDir home;
  auto a = run({ULMARO_CMD, "get_machine_hash"}, {}, {"HOME=" + home.path.string()});
  auto b = run({ULMARO_CMD, "get_machine_hash"}, {}, {"HOME=" + home.path.string()});
  auto first = json::parse(a.out);
  ASSERT_TRUE(first["ok"].get<bool>()) << a.out;
  EXPECT_FALSE(first["value"].get<std::string>().empty());
  // Two separate processes with the same HOME must print identical output, so the result stays
  // stable across runs whichever source the machine offers.
  EXPECT_EQ(a.out, b.out);
}
