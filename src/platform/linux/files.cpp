/*
 * Reads, writes and replaces files through raw descriptors, turning errno into the error text.
 * InputFile and AppendFile each own one descriptor, with -1 for none; a move hands it over so that
 * it is closed only once. To replace a file durably, writeFlushed fills a file under another name
 * and replaceFile then moves it over the old one, so the data is on disk before the final name
 * points to it.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace velmora::platform {

std::string lastErrorText() { return std::strerror(errno); }

namespace {
Result<> writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("write {}: {}", name, lastErrorText()));
    }
    // write may take less than it was given: if 4 of 10 bytes go out, the next round offers the
    // other 6.
    data.remove_prefix(size_t(n));
  }
  return {};
}
}  // namespace

Result<InputFile> InputFile::open(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("open {}: {}", path, lastErrorText()));
  InputFile f;
  f.handle_ = fd;
  struct stat st {};
  // A folder, FIFO or device still counts as opened; only the regular mark, size and time are not
  // filled in.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return f;
  f.regular_ = true;
  f.size_ = std::uint64_t(st.st_size);
  f.modified_ = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return f;
}

InputFile::InputFile(InputFile&& o) noexcept
    : handle_(std::exchange(o.handle_, -1)), regular_(o.regular_), size_(o.size_), modified_(o.modified_) {}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  // Assigning an object to itself would otherwise close the descriptor and keep its number.
  if (this != &o) {
    if (handle_ >= 0) ::close(int(handle_));
    handle_ = std::exchange(o.handle_, -1);
    regular_ = o.regular_;
    size_ = o.size_;
    modified_ = o.modified_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(int(handle_));
}

Result<size_t> InputFile::readAt(std::uint64_t offset, char* buf, size_t n) {
  if (!regular_) return fail("not a file");
  for (;;) {
    // pread takes its own offset and leaves the file position alone, so reads need no order among
    // them. It may return fewer than n bytes, and 0 at or past the end.
    ssize_t got = ::pread(int(handle_), buf, n, off_t(offset));
    if (got >= 0) return size_t(got);
    if (errno != EINTR) return fail(lastErrorText());
  }
}

// From here the caller must close the descriptor; the destructor sees -1 and leaves it alone.
int InputFile::releaseDescriptor() { return int(std::exchange(handle_, -1)); }

void closeDescriptor(int fd) { ::close(fd); }

Result<> writeFlushed(const std::string& path, std::string_view data, bool ownerOnly) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0644);
  if (fd < 0) return fail(fmt::format("open {}: {}", path, lastErrorText()));
  // The mode given to open applies only to a new file.
  Result<> written;
  // Done before any data is written, so an existing 0644 file is already 0600 when the content
  // enters it.
  if (ownerOnly && ::fchmod(fd, 0600) != 0) written = fail(fmt::format("chmod {}: {}", path, lastErrorText()));
  if (written) written = writeAll(fd, data, path);
  if (written && ::fsync(fd) != 0) written = fail(fmt::format("flush {}: {}", path, lastErrorText()));
  // Closes after a failure too, but the first error is the one reported. The file stays behind,
  // possibly truncated or half written.
  if (::close(fd) != 0 && written) written = fail(fmt::format("close {}: {}", path, lastErrorText()));
  return written;
}

Result<> replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(fmt::format("rename {} {}: {}", from, to, lastErrorText()));
  // A rename reaches the disk with its folder.
  std::string folder = std::filesystem::path(to).parent_path().string();
  // A bare file name has no parent path, so "." is synced. Failures here are ignored, as the
  // rename has already taken effect.
  if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<> linkFile(const std::string& from, const std::string& to) {
  // A link cannot replace a name; it is made beside it and moved over it.
  const std::string fresh = to + ".link";
  ::unlink(fresh.c_str());
  // Both names then share one file, so a change written in place through either shows in both.
  if (::link(from.c_str(), fresh.c_str()) != 0)
    return fail(fmt::format("link {} {}: {}", from, fresh, lastErrorText()));
  return replaceFile(fresh, to);
}

Result<AppendFile> AppendFile::open(const std::string& path) {
  // O_APPEND puts each write at the current end of the file, wherever other writers have moved it.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("open {}: {}", path, lastErrorText()));
  AppendFile f;
  f.handle_ = fd;
  return f;
}

AppendFile::AppendFile(AppendFile&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(int(handle_));
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(int(handle_));
}

Result<> AppendFile::append(std::string_view text) { return writeAll(int(handle_), text, "the file"); }

Result<> AppendFile::flush() {
  if (::fsync(int(handle_)) != 0) return fail(fmt::format("flush the file: {}", lastErrorText()));
  return {};
}

}  // namespace velmora::platform
