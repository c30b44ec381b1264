// Our reading of openclaw.json against the gateway's own (JSON.parse, then the runtime's json5 package,
// on the file read as UTF-8 with U+FFFD for ill-formed bytes), over texts made by damaging a few
// configurations with the forms hand edits and JSON5 bring. Deterministic for a seed.
//
//   build/bench/json5-compare NODE JSON5_DIR [TEXTS] [SEED]
//
// (scripts/runtime prints the runtime folder: NODE is its node/bin/node, JSON5_DIR its
// openclaw/node_modules/json5.) Prints how many texts both read alike, both refused at the same line
// (and column), ours refused as the gateway reads it (what ours cannot hold; a name beyond ASCII may
// also be refused by the gateway: counted apart), and every other difference with its first examples.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json_file.hpp"
#include "base/unicode.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The three starting texts: strict JSON shaped like a configuration, a JSON5 one with comments,
// single quotes, unquoted names, trailing commas and loose number forms, and a top-level array
// between a block comment and a line comment. Each generated text begins as one of them.
const char* kSeeds[] = {
    R"({"gateway": {"auth": {"mode": "token", "token": "abc"}, "bind": "loopback"},
  "models": {"providers": {"p": {"baseUrl": "http://127.0.0.1:1/v1", "models": [{"id": "m", "maxTokens": 8192}]}}},
  "channels": {"wecom": {"accounts": {"Sales": {"enabled": true, "botId": "b1"}}}}})",
    "{\n  // 令牌\n  gateway: {auth: {token: 'x\\'y', mode: \"token\",},},\n  n: [+1, .5, 5., 0x1F, -0xff, "
    "1.5e3],\n}\n",
    "/* head */ [1, 'two', \"三\", {a: null, b: true, c: false}, [], {}] // tail",
};

// Fragments spliced into the seeds: number forms, escapes including lone surrogate halves, comment
// and structural marks, whitespace beyond ASCII, a byte order mark and bytes that are not UTF-8.
// The empty entry becomes a NUL byte where it is used, because a C string cannot hold one.
const char* kPieces[] = {
    "0x1F",
    ".5",
    "5.",
    "+",
    "-",
    "e",
    "E",
    "0x",
    "\\u",
    "\\u00",
    "\\u0041",
    "\\x4",
    "\\x41",
    "\\ud800",
    "\\udc00",
    "\\",
    "\\0",
    "\\01",
    "\\v",
    "\\'",
    "" /* a NUL byte */,
    "Infinity",
    "NaN",
    "-Infinity",
    "1e400",
    "1e-400",
    "123456789012345678901234567890",
    "'",
    "\"",
    "//",
    "/*",
    "*/",
    ",",
    "}",
    "]",
    "{",
    "[",
    ":",
    "é",
    "名字",
    "€",
    " ",
    "\n",
    "\r",
    "\t",
    "\xC2\xA0",
    "\xE2\x80\xA8",
    "\xEF\xBB\xBF",
    "\xFF",
    "\xE9",
    "true",
    "null",
    "a",
    "$",
    "_",
    "0",
    "9",
    "01",
};

// Two lowercase hex digits per byte, so a text with newlines, NULs or ill-formed bytes still fits
// on one line of the texts file. For example, a newline (byte 10) becomes 0a.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s NODE JSON5_DIR [TEXTS] [SEED]\n", argv[0]);
    return 2;
  }
  const std::string node = argv[1], json5_dir = argv[2];
  const long count = argc > 3 ? std::atol(argv[3]) : 20000;
  // Seed 1 when none is given. Every random choice below goes through this one generator, so the
  // same seed and count always give the same texts.
  std::mt19937_64 rng(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
  const auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };

  std::vector<std::string> texts;
  for (long i = 0; i < count; ++i) {
    std::string t = kSeeds[pick(std::size(kSeeds))];
    // One to three damages per text, each applied to the result of the one before.
    const int damages = 1 + int(pick(3));
    for (int d = 0; d < damages; ++d) {
      // A position from 0 to t.size() inclusive, so a piece can also land at the very end.
      const std::size_t at = pick(t.size() + 1);
      const std::string_view piece = std::string_view(kPieces[pick(std::size(kPieces))]);
      std::string p = piece.empty() ? std::string(1, '\0') : std::string(piece);
      switch (pick(3)) {
        case 0:
          t.insert(at, p);
          break;
        case 1:
          // Replaces one to three bytes, cut at the end of the text. With t of 10 bytes and at 9,
          // at most one byte is replaced; with at 10, none is, which turns this into an insert.
          t.replace(at, std::min<std::size_t>(1 + pick(3), t.size() - at), p);
          break;
        default:
          // Same bound as the replace above; at the end of the text it removes nothing.
          t.erase(at, std::min<std::size_t>(1 + pick(3), t.size() - at));
      }
    }
    texts.push_back(std::move(t));
  }

  char dir_template[] = "/tmp/json5-compare-XXXXXX";
  if (!::mkdtemp(dir_template)) return 2;
  const fs::path dir = dir_template;
  {
    // The stream closes at the end of this block, so node reads a complete file.
    std::ofstream in(dir / "texts");
    for (const auto& t : texts) in << hex(t) << '\n';
  }
  // The gateway's reading: JSON.parse first and, only if that throws, JSON5.parse, whose error
  // gives the line and column (0 where an error has none). A value JSON.stringify cannot write,
  // such as undefined, becomes null. The verdicts come back as one JSON array in text order.
  std::ofstream(dir / "read.js") << R"(
const JSON5 = require(process.argv[2]);
const lines = require('fs').readFileSync(process.argv[3], 'utf8').split('\n').filter((l) => l.length);
const read = (t) => { try { return JSON.parse(t); } catch { return JSON5.parse(t); } };
const out = lines.map((h) => {
  const t = Buffer.from(h, 'hex').toString('utf8');
  try { return { ok: true, value: JSON.stringify(read(t)) ?? null }; }
  catch (e) { return { ok: false, line: e.lineNumber ?? 0, column: e.columnNumber ?? 0 }; }
});
require('fs').writeFileSync(process.argv[4], JSON.stringify(out));
)";
  // The node path and the json5 folder are wrapped in single quotes; the temporary paths are not.
  const std::string command = "'" + node + "' " + (dir / "read.js").string() + " '" + json5_dir + "' " +
                              (dir / "texts").string() + " " + (dir / "verdicts").string();
  // A nonzero exit from the shell or from node ends the run with 2 before any comparison is made.
  if (std::system(command.c_str()) != 0) return 2;
  // Throws if node wrote no valid JSON. verdicts[i] is read as the verdict on texts[i].
  const json verdicts = json::parse(slurp(dir / "verdicts"));

  std::map<std::string, long> counts;
  std::map<std::string, std::vector<std::string>> examples;
  // Counts a category and keeps its first four examples. Each example is the text passed through
  // lossy_utf8 and dumped as a JSON string, then two spaces and the detail.
  const auto note = [&](const std::string& what, const std::string& text, const std::string& detail) {
    ++counts[what];
    if (examples[what].size() < 4)
      examples[what].push_back(json(ulmaro::lossy_utf8(text)).dump() + "  " + detail);
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ulmaro::FileBytes bytes;
    bytes.bytes = texts[i];
    // Our reading of the same bytes, with the JSON5 syntax.
    const ulmaro::JsonFile ours = ulmaro::json_file_from(std::move(bytes), ulmaro::JsonSyntax::Json5);
    const json& gw = verdicts[i];
    const bool gw_ok = gw["ok"].get<bool>();
    std::string detail;
    if (ours.ok()) {
      if (!gw_ok) {
        note("ours reads, the gateway refuses", texts[i], "gateway " + gw.dump());
        continue;
      }
      // The gateway's value arrives as its JSON.stringify text, parsed here without exceptions
      // before the comparison.
      const json value = json::parse(gw["value"].get<std::string>(), nullptr, false);
      if (value == ours.value)
        ++counts["both read alike"];
      else
        note("both read, values differ", texts[i],
             "ours " + ours.value.dump() + " gateway " + gw["value"].get<std::string>());
    } else if (ours.gateway_reads()) {
      // We refused the text but say the gateway reads it. This is the expected case when the
      // gateway does read it; a gateway refusal is expected only for a name beyond ASCII, and
      // anything else is noted as a difference.
      if (gw_ok)
        ++counts["ours cannot hold what the gateway reads"];
      else if (ours.refusal.form == ulmaro::JsonRefusal::UnicodeName)
        ++counts["a name beyond ASCII the gateway refuses too"];
      else
        note("ours says the gateway reads it, the gateway refuses", texts[i], "gateway " + gw.dump());
    } else {
      if (gw_ok) {
        note("ours refuses, the gateway reads", texts[i], ours.error);
      } else if (gw["line"] != ours.refusal.line) {
        note("both refuse, other lines", texts[i],
             "ours " + std::to_string(ours.refusal.line) + ":" + std::to_string(ours.refusal.column) +
                 " gateway " + gw.dump());
      } else if (gw["column"] != ours.refusal.column) {
        note("both refuse on the line, other columns", texts[i],
             "ours " + std::to_string(ours.refusal.line) + ":" + std::to_string(ours.refusal.column) +
                 " gateway " + gw.dump());
      } else {
        // Both refused, with the same line and column.
        ++counts["both refuse at the same place"];
      }
    }
  }
  std::printf("%zu texts\n", texts.size());
  // std::map keeps the categories sorted by name, so the output order is fixed.
  for (const auto& [what, n] : counts) {
    std::printf("%7ld  %s\n", n, what.c_str());
    for (const auto& e : examples[what]) std::printf("           %s\n", e.c_str());
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove_all(dir, ec);
  return 0;
}
