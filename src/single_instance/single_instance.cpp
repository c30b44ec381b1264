#include "single_instance/single_instance.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/sys.hpp"
#include "gateway/configuration/configuration.hpp"

namespace ulmaro::single_instance {

namespace {

constexpr const char* kLockFile = "ulmaro.lock";
constexpr const char* kSignalFile = "ulmaro-show-window";

void make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // 0777 before the umask; a failure shows later
}

}  // namespace

std::filesystem::path config_dir() { return corvel_config_dir(); }

bool acquire() { return acquire_in(config_dir()); }

bool acquire_in(const std::filesystem::path& dir) {
  make_dirs(dir);
  // Close-on-exec: a gateway or installer we start must never inherit, and so keep, the lock.
  Fd fd(::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) {
    [[maybe_unused]] auto n = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
  }
  // The descriptor stays open on purpose: the lock lives as long as the process.
  (void)fd.release();
  return false;
}

void signal_existing_instance() { signal_in(config_dir()); }

void signal_in(const std::filesystem::path& dir) {
  Fd fd(::open((dir / kSignalFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd) (void)write_all(fd.get(), "1");
}

Result<void> spawn_show_window_listener(std::function<void()> reveal) {
  return spawn_show_window_listener_in(std::move(reveal), config_dir());
}

namespace {

struct ListenerArgs {
  std::function<void()> reveal;
  std::filesystem::path signal;
};

void* listen_loop(void* raw) {
  auto* args = static_cast<ListenerArgs*>(raw);
  for (;;) {
    struct stat st;
    // stat follows links: a link whose target is gone counts as no signal.
    if (::stat(args->signal.c_str(), &st) == 0) {
      ::unlink(args->signal.c_str());
      log::info(log::single_instance_module, "show-window signal received: 亮出主窗口");
      if (args->reveal) args->reveal();
    }
    ::usleep(400 * 1000);
  }
  return nullptr;
}

}  // namespace

Result<void> spawn_show_window_listener_in(std::function<void()> reveal, const std::filesystem::path& dir) {
  auto* args =
      new ListenerArgs{std::move(reveal), dir / kSignalFile};  // lives as long as the thread: forever
  pthread_t t;
  if (int rc = ::pthread_create(&t, nullptr, listen_loop, args); rc != 0) {
    delete args;
    return error("failed to spawn show-window listener: " + sys_error(rc));
  }
  ::pthread_detach(t);
  return {};
}

}  // namespace ulmaro::single_instance
