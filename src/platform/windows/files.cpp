// Windows: CreateFileW on wide paths; a rename that replaces its target and
// reaches the disk before it returns (MOVEFILE_WRITE_THROUGH).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <utility>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/windows/text.hpp"

namespace velmora::platform {

// Reads the calling thread's last error code, so it must run right after the failed call, before
// another Win32 call can overwrite the code.
std::string lastErrorText() { return errorText(GetLastError()); }

namespace {
// Handles are stored as std::intptr_t and turned back into a HANDLE here for each Win32 call.
HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
constexpr std::intptr_t noHandle = -1;  // INVALID_HANDLE_VALUE

// FILETIME counts 100 ns steps since 1601-01-01 UTC.
std::chrono::system_clock::time_point timeOf(FILETIME ft) {
  // The two 32-bit halves form one 64-bit count. A value equal to from1601To1970 gives the Unix
  // epoch, and 10,000,000 ticks more give 1,000,000,000 ns, one second after it. Subtracting as
  // signed numbers keeps dates before 1970 negative instead of wrapping round.
  std::uint64_t ticks = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t from1601To1970 = 116'444'736'000'000'000ULL;
  auto since1970 = std::chrono::nanoseconds((std::int64_t(ticks) - std::int64_t(from1601To1970)) * 100);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since1970));
}

// Writes at the handle's own position. Empty data succeeds without a call.
Result<> writeAll(HANDLE h, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so a plain cast of exactly 4 GiB would ask for 0 bytes.
    // Pieces of at most 1 GiB avoid that: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    DWORD chunk = DWORD(std::min<size_t>(data.size(), 1 << 30)), done = 0;
    if (!WriteFile(h, data.data(), chunk, &done, nullptr))
      return fail(fmt::format("write {}: {}", name, lastErrorText()));
    // Advances by what was really written, so a short write continues where it stopped.
    data.remove_prefix(done);
  }
  return {};
}
}  // namespace

Result<InputFile> InputFile::open(const std::string& path) {
  // Another process may write, rename or delete the file while it is open.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(fmt::format("open {}: {}", path, lastErrorText()));
  InputFile f;
  // The object owns the handle from here on, so the early return below needs no CloseHandle: the
  // destructor does it. That return still counts as success, and readAt refuses to read such an
  // object.
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info{};
  // Folders do not open without FILE_FLAG_BACKUP_SEMANTICS; pipes and devices
  // are not disk files.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return f;
  f.regular_ = true;
  // Size and time are a snapshot taken at open. As other processes may write to the file
  // meanwhile, a later readAt can meet a different length.
  f.size_ = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  f.modified_ = timeOf(info.ftLastWriteTime);
  return f;
}

// The source is left with noHandle, so its destructor does not close the handle that has moved
// here.
InputFile::InputFile(InputFile&& o) noexcept
    : handle_(std::exchange(o.handle_, noHandle)), regular_(o.regular_), size_(o.size_), modified_(o.modified_) {}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  // Without this check a self-assignment would close the handle and then keep the dead value.
  if (this != &o) {
    if (handle_ != noHandle) CloseHandle(asHandle(handle_));
    handle_ = std::exchange(o.handle_, noHandle);
    regular_ = o.regular_;
    size_ = o.size_;
    modified_ = o.modified_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != noHandle) CloseHandle(asHandle(handle_));
}

// Reads at an explicit offset. A result shorter than n is not an error, as one call asks for at
// most 1 GiB, and 0 marks the end of the file when n is not zero.
Result<size_t> InputFile::readAt(std::uint64_t offset, char* buf, size_t n) {
  if (!regular_) return fail("not a file");
  OVERLAPPED at{};
  // The offset travels in two halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and Offset is
  // 0x40000000.
  at.Offset = DWORD(offset & 0xffffffffu);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(asHandle(handle_), buf, DWORD(std::min<size_t>(n, 1 << 30)), &got, &at)) {
    // A positioned read that starts at or past the end fails with this code instead of reporting 0
    // bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return fail(lastErrorText());
  }
  return size_t(got);
}

int InputFile::releaseDescriptor() {
  // The descriptor takes over the handle, so this object gives it up first and its destructor will
  // not close it too. _O_BINARY keeps the runtime from translating line ends.
  int fd = _open_osfhandle(std::exchange(handle_, noHandle), _O_RDONLY | _O_BINARY);
  return fd;
}

// For descriptors from releaseDescriptor; closing one also closes the handle under it.
void closeDescriptor(int fd) { _close(fd); }

Result<> writeFlushed(const std::string& path, std::string_view data, bool) {
  // CREATE_ALWAYS empties an existing file before the first byte is written, so after a failure
  // the old contents are gone.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(fmt::format("open {}: {}", path, lastErrorText()));
  auto written = writeAll(h, data, path);
  // Flushes only after a complete write, and the first error is the one reported.
  if (written && !FlushFileBuffers(h)) written = fail(fmt::format("flush {}: {}", path, lastErrorText()));
  // CloseHandle stands first in the condition so that it runs even when an earlier step failed.
  if (!CloseHandle(h) && written) written = fail(fmt::format("close {}: {}", path, lastErrorText()));
  return written;
}

// Without MOVEFILE_COPY_ALLOWED the move fails across volumes, so both paths must be on the same
// one.
Result<> replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(fmt::format("rename {} {}: {}", from, to, lastErrorText()));
  return {};
}

Result<> linkFile(const std::string& from, const std::string& to) {
  // A link cannot replace a name; it is made beside it and moved over it.
  const std::string fresh = to + ".link";
  // CreateHardLinkW fails if the name exists, so a link left by an interrupted call is removed
  // first. Usually there is none, which is why the result is ignored.
  DeleteFileW(wide(fresh).c_str());
  if (!CreateHardLinkW(wide(fresh).c_str(), wide(from).c_str(), nullptr))
    return fail(fmt::format("link {} {}: {}", from, fresh, lastErrorText()));
  return replaceFile(fresh, to);
}

Result<AppendFile> AppendFile::open(const std::string& path) {
  // With append access alone every write lands at the end of the file.
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(fmt::format("open {}: {}", path, lastErrorText()));
  AppendFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

AppendFile::AppendFile(AppendFile&& o) noexcept : handle_(std::exchange(o.handle_, noHandle)) {}

AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
  if (this != &o) {
    if (handle_ != noHandle) CloseHandle(asHandle(handle_));
    handle_ = std::exchange(o.handle_, noHandle);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ != noHandle) CloseHandle(asHandle(handle_));
}

Result<> AppendFile::append(std::string_view text) { return writeAll(asHandle(handle_), text, "the file"); }

// append returns once the system has accepted the text; this call pushes it on to the disk.
Result<> AppendFile::flush() {
  if (!FlushFileBuffers(asHandle(handle_))) return fail(fmt::format("flush the file: {}", lastErrorText()));
  return {};
}

}  // namespace velmora::platform
