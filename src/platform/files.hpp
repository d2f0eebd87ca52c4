#pragma once
// Files and paths. Paths are UTF-8 text everywhere in the program; only the
// implementations turn them into what the system takes. Files the program
// reads from outside are read through a size limit and opened without
// blocking, so a pipe or a device put in a file's place cannot hang a task;
// files it makes are written under the final name + ".tmp" and then moved into
// place.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora::platform {

// A path for std::filesystem from UTF-8 text, and back. (On Windows a path's
// own narrow text is in the system's code page, not UTF-8.)
inline std::filesystem::path pathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8Of(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The system's text for the last failed call of this thread.
std::string lastErrorText();

// A file open for reading at any offset. open() never waits on a pipe or a
// device put in a file's place; regular() says whether it is a plain file,
// and only a plain file has a size and a time and is read.
class InputFile {
 public:
  static Result<InputFile> open(const std::string& path);
  // open(), refusing anything but a plain file ("<path> is not a file").
  static Result<InputFile> openRegular(const std::string& path);
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool regular() const { return regular_; }
  std::uint64_t size() const { return size_; }
  std::chrono::system_clock::time_point modified() const { return modified_; }
  // Up to n bytes from offset; 0 at the end of the file.
  Result<size_t> readAt(std::uint64_t offset, char* buf, size_t n);
  // Hands the file to a library that takes a C runtime descriptor (libzip);
  // the caller closes it (closeDescriptor) unless the library took it.
  int releaseDescriptor();

 private:
  InputFile() = default;
  std::intptr_t handle_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  std::chrono::system_clock::time_point modified_{};
};

void closeDescriptor(int fd);

// The whole file, or an error when it cannot be read, is not a regular file
// or is larger than maxBytes.
Result<std::string> readFile(const std::string& path, size_t maxBytes);

// Creates or empties path, writes data and flushes it to the disk. ownerOnly
// makes the file readable and writable by its owner alone on Linux, also when
// it was there before; on Windows the folder's default access stays.
Result<> writeFlushed(const std::string& path, std::string_view data, bool ownerOnly = false);
// Moves from over to, replacing to when it exists, and sees that the move
// itself reaches the disk.
Result<> replaceFile(const std::string& from, const std::string& to);
// Gives the file at from a second name, to (a hard link), replacing to when it
// exists; from stays as it is. Fails where the file system has no hard links.
Result<> linkFile(const std::string& from, const std::string& to);
// writeFlushed to path + ".tmp", then replaceFile over path.
Result<> writeFileAtomic(const std::string& path, std::string_view data);

// A file open for appending whole pieces of text, created when missing.
class AppendFile {
 public:
  static Result<AppendFile> open(const std::string& path);
  AppendFile(AppendFile&& o) noexcept;
  AppendFile& operator=(AppendFile&& o) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  Result<> append(std::string_view text);
  // Sees that what was appended is on the disk.
  Result<> flush();

 private:
  AppendFile() = default;
  std::intptr_t handle_ = -1;
};

}  // namespace velmora::platform
