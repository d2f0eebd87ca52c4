#include "shell/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/texts.hpp"

namespace velmora {

namespace {
std::mutex logMu;
int logFd = -1;  // guarded by logMu

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(size_t(n));
  }
}
}  // namespace

TailWriter& logTail() {
  static TailWriter tail;
  return tail;
}

void TailWriter::write(std::string_view text) {
  std::lock_guard lock(mu_);
  std::string all = part_;
  all.append(text);
  size_t start = 0;
  for (size_t at; (at = all.find('\n', start)) != std::string::npos; start = at + 1)
    lines_.emplace_back(all, start, at - start);
  part_ = all.substr(start);
  if (lines_.size() > 600) lines_.erase(lines_.begin(), lines_.end() - 400);
}

std::vector<std::string> TailWriter::last(size_t n) const {
  std::lock_guard lock(mu_);
  size_t from = lines_.size() > n ? lines_.size() - n : 0;
  return {lines_.begin() + long(from), lines_.end()};
}

void setupLog(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > 5 * 1024 * 1024) {
    std::string old = path + ".old";
    std::filesystem::remove(old, ec);
    std::filesystem::rename(path, old, ec);
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  std::lock_guard lock(logMu);
  if (logFd >= 0) ::close(logFd);
  logFd = fd;
}

void logLine(std::string_view text) {
  std::string line = localTime(std::time(nullptr), "%Y/%m/%d %H:%M:%S ");
  line.append(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(logMu);
  if (logFd >= 0) {
    writeAll(logFd, line);
    writeAll(2, line);
    logTail().write(line);
  } else {
    writeAll(2, line);
  }
}

}  // namespace velmora
