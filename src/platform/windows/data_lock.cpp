// Windows: LockFileEx on the lock file. The locked byte lies far past the
// holder's text, so a second copy can still read who holds the folder.
#include <windows.h>

#include <fmt/format.h>

#include "platform/data_lock.hpp"
#include "platform/windows/text.hpp"

namespace velmora::platform {

namespace {
class WindowsDataFolderLock final : public DataFolderLock {
 public:
  explicit WindowsDataFolderLock(HANDLE h) : h_(h) {}
  ~WindowsDataFolderLock() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

constexpr DWORD lockedByteHigh = 1;  // the byte at 4 GiB

std::string readHolder(HANDLE h) {
  char buf[4096];
  DWORD got = 0;
  OVERLAPPED at{};
  if (!ReadFile(h, buf, sizeof buf, &got, &at)) return {};
  return std::string(buf, got);
}
}  // namespace

std::variant<std::unique_ptr<DataFolderLock>, HeldElsewhere, Error> lockDataFolder(const std::string& path,
                                                                                   std::string_view holder) {
  // The handle is not inherited (no security attributes): a browser started
  // by the program does not keep the folder locked after it has gone.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error{fmt::format("open {}: {}", path, errorText(GetLastError()))};
  OVERLAPPED at{};
  at.OffsetHigh = lockedByteHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      HeldElsewhere other{readHolder(h)};
      CloseHandle(h);
      return other;
    }
    CloseHandle(h);
    return Error{fmt::format("lock {}: {}", path, errorText(err))};
  }
  LARGE_INTEGER start{};
  DWORD done = 0;
  if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && SetEndOfFile(h))
    WriteFile(h, holder.data(), DWORD(holder.size()), &done, nullptr);
  return std::make_unique<WindowsDataFolderLock>(h);
}

}  // namespace velmora::platform
