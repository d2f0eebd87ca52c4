/*
 * Stamps each message with the local time and, once setupLog has opened a file, writes it to the
 * file and the in-memory tail under one lock. Standard error gets every line, after that lock is
 * released. The tail has a lock of its own, so it can be read while lines are being logged.
 */
#include "shell/log.hpp"

#include <ctime>
#include <filesystem>
#include <optional>

#include "base/sync.hpp"
#include "base/texts.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "platform/standard_error.hpp"

namespace velmora {

namespace {
// Keeps the file's lines and the tail's in one order.
Mutex logMu;
std::optional<platform::AppendFile> logFile VELMORA_GUARDED_BY(logMu);
}  // namespace

TailWriter& logTail() {
  static TailWriter tail;
  return tail;
}

void TailWriter::write(std::string_view text) {
  MutexLock lock(mu_);
  // Text may come in pieces: "ab" and then "c\nd" store the line "abc" and keep "d" in part_ until
  // its newline arrives.
  std::string all = part_;
  all.append(text);
  size_t start = 0;
  for (size_t at; (at = all.find('\n', start)) != std::string::npos; start = at + 1)
    lines_.emplace_back(all, start, at - start);
  part_ = all.substr(start);
  if (lines_.size() > 600) lines_.erase(lines_.begin(), lines_.end() - 400);
}

std::vector<std::string> TailWriter::last(size_t n) const {
  MutexLock lock(mu_);
  // The comparison comes first because the unsigned subtraction would wrap when n is larger than
  // the list.
  size_t from = lines_.size() > n ? lines_.size() - n : 0;
  return {lines_.begin() + long(from), lines_.end()};
}

void setupLog(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(platform::pathOf(path), ec);
  // A missing file sets ec, so a first run skips the rotation.
  if (!ec && size > 5 * 1024 * 1024) {
    auto old = platform::pathOf(path + ".old");
    std::filesystem::remove(old, ec);
    std::filesystem::rename(platform::pathOf(path), old, ec);
  }
  auto file = platform::AppendFile::open(path);
  MutexLock lock(logMu);
  // Dropped even when the new file did not open, so lines do not go on into the earlier one.
  logFile.reset();
  if (file) logFile = std::move(*file);
}

void logLine(std::string_view text) {
  std::string line = timeText(platform::localParts(std::time(nullptr)), "%Y/%m/%d %H:%M:%S ");
  line.append(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  {
    MutexLock lock(logMu);
    if (logFile) {
      (void)logFile->append(line);
      logTail().write(line);
    }
  }
  // Outside the lock and without waiting: a standard error that nobody reads
  // must not hold up the show.
  platform::writeStandardError(line);
}

}  // namespace velmora
