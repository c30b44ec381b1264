#include "app/crash_report.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <typeinfo>

#include "base/fd.hpp"

namespace ulmaro {

namespace {

constexpr int kPanicExit = 101;
constexpr int kMaxFrames = 128;

// Fixed storage: the signal handler must not allocate to find the file.
char panic_log_path[4096];

// "[2026-01-02 03:04:05] " in the machine's local time zone.
std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S] ", &tm);
  return buf;
}

Fd open_panic_log() {
  if (!panic_log_path[0]) return Fd();
  return Fd(::open(panic_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
}

std::string demangled(const char* frame) {
  // "binary(_ZN6ulmaro5panicE+0x1f) [0x...]": demangle the part between "(" and "+".
  std::string s = frame;
  auto open = s.find('('), plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return s;
  return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

std::string capture_backtrace() {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, void (*)(void*)> names(::backtrace_symbols(frames, n), std::free);
  std::string out;
  for (int i = 0; i < n; ++i)
    out += fmt::format("\n{:>4}: {}", i, names ? demangled(names.get()[i]) : fmt::format("{}", frames[i]));
  return out;
}

// Stages 3 to 5 of the report, for callers that may allocate.
void report(std::string_view description) {
  std::string text = crash_report_text(description, capture_backtrace());
  (void)write_all(STDERR_FILENO, text + "\n");
  if (Fd fd = open_panic_log()) (void)write_all(fd.get(), local_stamp() + text + "\n");
}

void on_terminate() {
  std::string description = "panicked at unknown location:\n";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      description += fmt::format("uncaught exception {}: {}", typeid(ex).name(), ex.what());
    } catch (...) {
      description += "uncaught exception of unknown type";
    }
  } else {
    description += "std::terminate called";
  }
  report(description);
  std::_Exit(kPanicExit);
}

// Async-signal context: fixed buffers, write(2) and backtrace_symbols_fd only (the local time
// stamp uses localtime_r, which the last-resort path accepts).
void on_fatal_signal(int sig) {
  char description[160];
  const char* name = ::sigabbrev_np(sig);
  std::snprintf(description, sizeof description,
                "PANIC: panicked at unknown location:\nfatal signal %d (SIG%s)", sig, name ? name : "?");
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  (void)write_all(STDERR_FILENO, description);
  (void)write_all(STDERR_FILENO, " Backtrace: \n");
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  if (Fd fd = open_panic_log()) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &tm);
    (void)write_all(fd.get(), stamp);
    (void)write_all(fd.get(), description);
    (void)write_all(fd.get(), " Backtrace: \n");
    ::backtrace_symbols_fd(frames, n, fd.get());
  }
  // Die of the same signal, with its usual exit status and core dump.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::string crash_report_text(std::string_view description, std::string_view backtrace) {
  return fmt::format("PANIC: {} Backtrace: {}", description, backtrace);
}

void install_crash_report(const std::filesystem::path& log_dir) {
  std::string p = (log_dir / "panic.log").string();
  std::size_t n = std::min(p.size(), sizeof panic_log_path - 1);
  std::memcpy(panic_log_path, p.data(), n);
  panic_log_path[n] = '\0';
  // backtrace() loads its unwinder on first use; do that now, not inside a signal handler.
  void* warm[1];
  ::backtrace(warm, 1);
  ::tzset();
  std::set_terminate(on_terminate);

  // A stack overflow can only be reported from a stack of its own.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

[[noreturn]] void panic(std::string_view message, std::source_location where) {
  std::string description =
      fmt::format("panicked at {}:{}:{}", where.file_name(), where.line(), where.column());
  if (!message.empty()) description += fmt::format(":\n{}", message);
  report(description);
  std::_Exit(kPanicExit);
}

}  // namespace ulmaro
