// Windows: the program file from the module handle; the heap ceiling as a
// soft maximum working set.
// <windows.h> first: the other Win32 headers rely on its types. The blank line
// keeps clang-format from sorting them back.
#include <windows.h>

#include <psapi.h>

#include <string>

#include "platform/process.hpp"
#include "platform/windows/text.hpp"

namespace velmora::platform {

namespace {
class WindowsProcess final : public Process {
 public:
  std::string programFile() override {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    return n ? utf8(std::wstring_view(buf, n)) : std::string();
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

  std::pair<std::string, std::string> systemNames() override {
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    switch (si.wProcessorArchitecture) {
      case PROCESSOR_ARCHITECTURE_AMD64:
        return {"windows", "amd64"};
      case PROCESSOR_ARCHITECTURE_ARM64:
        return {"windows", "arm64"};
      case PROCESSOR_ARCHITECTURE_INTEL:
        return {"windows", "386"};
      default:
        return {"windows", "unknown"};
    }
  }

  void releaseFreeMemory() override { HeapCompact(GetProcessHeap(), 0); }
};
}  // namespace

std::unique_ptr<Process> systemProcess() { return std::make_unique<WindowsProcess>(); }

}  // namespace velmora::platform
