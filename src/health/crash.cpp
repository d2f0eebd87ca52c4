/*
 * Turns a crash file left by an earlier run into a dated report and a problem the host can see,
 * then arms the same path for the current run. Collecting comes first, so the old text is moved
 * aside before the file is armed again. A missing or empty file means there is nothing to report,
 * and file system errors go into an error code rather than being thrown.
 */
#include "health/crash.hpp"

#include <chrono>
#include <filesystem>

#include "base/strings.hpp"
#include "base/texts.hpp"
#include "platform/crash.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace fs = std::filesystem;

void setupCrash(const std::string& dataDir) {
  fs::path folder = platform::pathOf(dataDir);
  fs::path file = folder / "tarnwick-crash.txt";
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (!ec && size > 0) {
    fs::path reports = folder / "reports";
    fs::create_directories(reports, ec);
    fs::permissions(reports,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
    auto written = fs::last_write_time(file, ec);
    // Dates the report by when the file was last written, not by this start; the current time
    // stands in only if that can't be read. A file written at 21:07 local time gets a name ending
    // in "-2107.txt".
    std::time_t at =
        ec ? std::time(nullptr)
           : std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                 std::chrono::file_clock::to_sys(written)));
    std::tm local = platform::localParts(at);
    std::string name = "crash-" + timeText(local, "%Y-%m-%d-%H%M") + ".txt";
    fs::path dest = reports / name;
    fs::rename(file, dest, ec);
    if (!ec) {
      std::string first;
      // If the moved report can't be read, `first` stays empty and the problem is still raised
      // with the file's name.
      if (auto text = platform::readFile(platform::utf8Of(dest), 1 << 20)) first = split(trim(*text), '\n').front();
      std::string when = fmt::format("{}:{} {} {} {}", hour12(local), timeText(local, "%M"), ampm(local),
                                     timeText(local, "%b"), local.tm_mday);
      problem("app", "Velmora closed unexpectedly at {} ({}) - the details are in reports\\{}", when, trim(first),
              name);
    }
  }
  if (auto armed = platform::armCrashFile(platform::utf8Of(file)); !armed) logf("crash file: {}", armed.error().text);
}

}  // namespace velmora
