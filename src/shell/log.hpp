#pragma once
// The process-wide log: one line per message with the local date and time in
// front, written as one piece to the log file, the standard error stream and
// the in-memory tail that the show report reads.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/sync.hpp"

namespace velmora {

// Rotates a log past 5 MiB to path + ".old" and opens path for appending. When
// the file cannot be opened, lines go to the standard error stream only.
void setupLog(const std::string& path);

void logLine(std::string_view text);

template <class... A>
void logf(fmt::format_string<A...> f, A&&... args) {
  logLine(fmt::format(f, std::forward<A>(args)...));
}

// The in-memory tail: complete lines, oldest first, at most 600 (cut to the
// newest 400 when it grows past that).
class TailWriter {
 public:
  void write(std::string_view text);
  std::vector<std::string> last(size_t n) const;

 private:
  mutable Mutex mu_;
  std::vector<std::string> lines_ VELMORA_GUARDED_BY(mu_);
  std::string part_ VELMORA_GUARDED_BY(mu_);
};

TailWriter& logTail();

}  // namespace velmora
