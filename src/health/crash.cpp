#include "health/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <typeinfo>

#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/texts.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

int crashFd = -1;
volatile sig_atomic_t reporting = 0;

// Only async-signal-safe calls from here on: the process is dying.
void put(const char* s) {
  size_t n = std::strlen(s);
  for (int fd : {crashFd, 2})
    if (fd >= 0) (void)!::write(fd, s, n);
}

void putStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  for (int fd : {crashFd, 2})
    if (fd >= 0) backtrace_symbols_fd(frames, n, fd);
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV: segmentation violation";
    case SIGBUS:
      return "SIGBUS: bus error";
    case SIGFPE:
      return "SIGFPE: floating-point exception";
    case SIGILL:
      return "SIGILL: illegal instruction";
    case SIGABRT:
      return "SIGABRT: abort";
    default:
      return "fatal signal";
  }
}

void onFatalSignal(int sig) {
  if (!reporting) {
    reporting = 1;
    put("fatal error: ");
    put(signalName(sig));
    put("\n\nstack of the failing thread:\n");
    putStack();
  }
  // The handler was installed to run once; the default action ends the process.
  ::raise(sig);
}

void onTerminate() {
  reporting = 1;
  std::string what = "fatal error: an exception that nothing handled";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      int status = 0;
      char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
      what += fmt::format(": {}: {}", status == 0 && name ? name : typeid(e).name(), e.what());
      std::free(name);
    } catch (...) {
    }
  }
  what += "\n\nstack of the failing thread:\n";
  put(what.c_str());
  putStack();
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

Result<> arm() {
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  // A stack overflow leaves no stack for the handler; give it its own.
  if (sigaltstack(&ss, nullptr) != 0) return fail(std::string("sigaltstack: ") + std::strerror(errno));
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    if (sigaction(sig, &sa, nullptr) != 0) return fail(std::string("sigaction: ") + std::strerror(errno));
  std::set_terminate(onTerminate);
  return {};
}

}  // namespace

void setupCrash(const std::string& dataDir) {
  fs::path file = fs::path(dataDir) / "tarnwick-crash.txt";
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (!ec && size > 0) {
    fs::path reports = fs::path(dataDir) / "reports";
    fs::create_directories(reports, ec);
    ::chmod(reports.c_str(), 0755);
    struct stat st {};
    ::stat(file.c_str(), &st);
    std::time_t at = st.st_mtime;
    std::string name = "crash-" + localTime(at, "%Y-%m-%d-%H%M") + ".txt";
    fs::path dest = reports / name;
    fs::rename(file, dest, ec);
    if (!ec) {
      std::string first;
      if (auto text = readFile(dest.string(), 1 << 20)) first = split(trim(*text), '\n').front();
      std::string when = fmt::format("{}:{} {} {} {}", hour12(at), localTime(at, "%M"), ampm(at), localTime(at, "%b"),
                                     std::stoi(localTime(at, "%d")));
      problem("app", "Velmora closed unexpectedly at {} ({}) - the details are in reports\\{}", when, trim(first),
              name);
    }
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  crashFd = ::dup(fd);
  ::close(fd);
  if (auto armed = arm(); !armed) logf("crash file: {}", armed.error().text);
}

}  // namespace velmora
