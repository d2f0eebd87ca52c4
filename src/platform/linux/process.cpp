#include <malloc.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <climits>

#include "platform/process.hpp"

namespace velmora::platform {

namespace {
class LinuxProcess final : public Process {
 public:
  std::string programFile() override {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }

  std::uint64_t ownMemoryBytes() override {
    // The heap the allocator holds plus its large mappings.
    struct mallinfo2 mi = mallinfo2();
    return mi.arena + mi.hblkhd;
  }

  void setHeapSoftLimit(std::uint64_t bytes) override {
    // glibc keeps freed memory in per-thread arenas; with many request threads
    // and the scan's naming threads that grows far past what the show uses.
    // Two arenas (after 16 rescans of 100,000 songs, 3 to 10 MiB above the
    // first scan; with four, 10 to 22 MiB) and a trim threshold well under the
    // ceiling keep the heap near its live size.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes / 64));
  }

  std::pair<std::string, std::string> systemNames() override {
    utsname u{};
    uname(&u);
    std::string os = u.sysname, cpu = u.machine;
    for (char& c : os) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (cpu == "x86_64")
      cpu = "amd64";
    else if (cpu == "aarch64")
      cpu = "arm64";
    return {os, cpu};
  }

  void releaseFreeMemory() override {
    // The trim threshold only shortens a heap from its top; what a freed
    // catalogue leaves are holes below newer blocks, in every arena that its
    // scan threads used, and only malloc_trim gives those pages back.
    malloc_trim(0);
  }
};
}  // namespace

std::unique_ptr<Process> systemProcess() { return std::make_unique<LinuxProcess>(); }

}  // namespace velmora::platform
