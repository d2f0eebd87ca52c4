#include "platform/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velmora::platform {

namespace {
class LinuxDataFolderLock final : public DataFolderLock {
 public:
  explicit LinuxDataFolderLock(int fd) : fd_(fd) {}
  ~LinuxDataFolderLock() override { ::close(fd_); }

 private:
  int fd_;
};

std::string readAll(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  // What a holder writes is one short line; more is not its.
  while (out.size() < 4096 && (n = ::pread(fd, buf, sizeof buf, off_t(out.size()))) > 0) out.append(buf, size_t(n));
  return out;
}
}  // namespace

std::variant<std::unique_ptr<DataFolderLock>, HeldElsewhere, Error> lockDataFolder(const std::string& path,
                                                                                   std::string_view holder) {
  // Close-on-exec: a browser started by the program must not keep the folder
  // locked after the program has gone.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Error{fmt::format("open {}: {}", path, std::strerror(errno))};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) {
      HeldElsewhere other{readAll(fd)};
      ::close(fd);
      return other;
    }
    ::close(fd);
    return Error{fmt::format("lock {}: {}", path, std::strerror(err))};
  }
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, holder.data(), holder.size(), 0);
  return std::make_unique<LinuxDataFolderLock>(fd);
}

}  // namespace velmora::platform
