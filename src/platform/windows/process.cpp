// Windows: the program file from the module handle; the heap ceiling as a
// soft maximum working set.
#include <psapi.h>
#include <windows.h>

#include <string>

#include "platform/process.hpp"

namespace velmora::platform {

namespace {
std::string utf8(const wchar_t* w, int n) {
  int len = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), len, nullptr, nullptr);
  return out;
}

class WindowsProcess final : public Process {
 public:
  std::string programFile() override {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    return n ? utf8(buf, static_cast<int>(n)) : std::string();
  }

  std::uint64_t ownMemoryBytes() override {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), pmc.cb))
      return 0;
    return pmc.PrivateUsage;
  }

  void setHeapSoftLimit(std::uint64_t bytes) override {
    // A soft maximum working set: Windows trims the process towards it under
    // pressure but never fails an allocation because of it.
    SetProcessWorkingSetSizeEx(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(bytes),
                               QUOTA_LIMITS_HARDWS_MAX_DISABLE);
  }

  void releaseFreeMemory() override { HeapCompact(GetProcessHeap(), 0); }
};
}  // namespace

std::unique_ptr<Process> systemProcess() { return std::make_unique<WindowsProcess>(); }

}  // namespace velmora::platform
