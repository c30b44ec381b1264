// What the two benchmarked windows share: the clock, and the record of the page's marks and invoke
// arrivals, printed as "BENCH ..." lines for bench-shell to read.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The page awaits each call before the next, so the gap between two arrivals is one whole round
// trip: native handling, the answer back into the page, the page resuming and posting again.
struct Recorder {
  std::vector<std::int64_t> arrivals;
  bool recording = false;
  // Forwarded frames: from the start of the run to the page's "frames-done", and the longest gap
  // between two turns of the main loop meanwhile (a 1 ms timer notes each turn).
  std::int64_t frames_start = 0, last_turn = 0, longest_gap = 0;

  void start_frames() { frames_start = last_turn = now_ns(); }
  void turn() {
    if (!frames_start) return;
    std::int64_t t = now_ns();
    longest_gap = std::max(longest_gap, t - last_turn);
    last_turn = t;
  }

  void call() {
    if (recording) arrivals.push_back(now_ns());
  }

  // True when the page is done and the process should end.
  bool mark(std::string_view what, const std::string& detail) {
    bool over = false;
    if (what == "first-script") {
      std::printf("BENCH first-script %lld\n", static_cast<long long>(now_ns()));
    } else if (what == "loop-start") {
      arrivals.clear();
      arrivals.reserve(size_t(env_int("BENCH_CALLS", 10000)) + 1);
      recording = true;
    } else if (what == "loop-end") {
      recording = false;
      std::vector<std::int64_t> gaps;
      for (size_t i = 1; i < arrivals.size(); ++i) gaps.push_back(arrivals[i] - arrivals[i - 1]);
      std::sort(gaps.begin(), gaps.end());
      long long median = 0, p99 = 0;
      if (!gaps.empty()) {
        size_t n = gaps.size();
        median = n % 2 ? gaps[n / 2] : (gaps[n / 2 - 1] + gaps[n / 2]) / 2;
        p99 = gaps[std::min(n - 1, (n * 99 + 99) / 100 - 1)];
      }
      std::printf("BENCH invoke %zu %lld %lld\n", gaps.size(), median, p99);
      over = true;
    } else if (what == "frames-done") {
      turn();
      std::printf("BENCH frames %lld %lld\n", static_cast<long long>(now_ns() - frames_start),
                  static_cast<long long>(longest_gap));
      over = true;
    } else {
      std::printf("BENCH failed %s\n", detail.c_str());
      over = true;
    }
    std::fflush(stdout);
    return over;
  }
};

}  // namespace bench
