/*
 * Reads whole files under a size limit and writes files through a temporary sibling, working on
 * POSIX descriptors directly. Both operations repeat a call that a signal interrupted, and report
 * a failure as an Error naming the step, the path and the cause.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace velmora {

std::string errnoText(int err) { return std::strerror(err); }

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("open {}: {}", path, errnoText(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(fmt::format("read {}: {}", path, errnoText(err)));
    }
    if (n == 0) break;
    // Tested before the append, so out never exceeds maxBytes; a file of exactly maxBytes still
    // passes.
    if (out.size() + size_t(n) > maxBytes) {
      ::close(fd);
      return fail(fmt::format("read {}: larger than {} bytes", path, maxBytes));
    }
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

Result<> writeFileAtomic(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("open {}: {}", tmp, errnoText(errno)));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(fmt::format("write {}: {}", tmp, errnoText(err)));
    }
    // write may accept fewer bytes than offered, so the next pass resumes at done.
    done += size_t(n);
  }
  ::fsync(fd);
  ::close(fd);
  // The temporary name shares path's directory, which lets rename swap the file in one step.
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    return fail(fmt::format("rename {} {}: {}", tmp, path, errnoText(errno)));
  return {};
}

}  // namespace velmora
