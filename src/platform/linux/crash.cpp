#include "platform/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

namespace velmora::platform {

std::string stackText(size_t maxBytes) {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n && names; ++i) {
    out += names[i];
    out += '\n';
  }
  std::free(names);
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}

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
  std::string what = unhandledExceptionText();
  what += "\n\nstack of the failing thread:\n";
  put(what.c_str());
  putStack();
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

Result<> armCrashFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  crashFd = fd;
  // backtrace() loads its unwinder on first use, which a signal handler must
  // not do: use it once here.
  void* warm[1];
  backtrace(warm, 1);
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

}  // namespace velmora::platform
