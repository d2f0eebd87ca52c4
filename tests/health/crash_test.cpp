/*
 * A crash can't be staged inside the test process, so these tests start crash_child in a process
 * of its own, wait for it to die and read the tarnwick-crash.txt it leaves behind. The second test
 * then plays the next start by calling setupCrash here on the same folder, which turns that file
 * into a dated report and an entry in the problem list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/problems.hpp"
#include "base/texts.hpp"
#include "health/crash.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int runChild(const std::string& dir, const std::string& how) {
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stderr);
    execl(VELMORA_BINARY_DIR "/tests/health/crash_child", "crash_child", dir.c_str(), how.c_str(), nullptr);
    // Reached only when the exec fails. Without it the forked copy would return and carry on
    // running the tests; _exit also skips the exit handlers and buffers inherited from the parent.
    _exit(127);
  }
  int st = 0;
  // Waiting makes sure the crash file is finished before a caller reads it. The raw status is
  // returned, to be read with macros such as WIFSIGNALED.
  waitpid(pid, &st, 0);
  return st;
}

TEST(Crash, AFatalFailureLandsInTheCrashFile) {
  struct Case {
    const char* how;
    const char* firstLine;
  } cases[] = {
      {"segv", "fatal error: SIGSEGV: segmentation violation"},
      {"abort", "fatal error: SIGABRT: abort"},
      {"throw", "fatal error: an exception that nothing handled: std::runtime_error: the mixer fell over"},
  };
  for (const auto& c : cases) {
    auto dir = fs::temp_directory_path() / ("velmora-crash-" + std::string(c.how) + std::to_string(getpid()));
    fs::create_directories(dir);
    int st = runChild(dir.string(), c.how);
    // Capture must not turn a crash into a normal exit. The uncaught exception has to end in a
    // signal too, yet its first line names the exception instead of SIGABRT.
    EXPECT_TRUE(WIFSIGNALED(st)) << c.how;
    std::string text = readAll(dir / "tarnwick-crash.txt");
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine) << c.how;
    EXPECT_NE(text.find("stack of the failing thread:"), std::string::npos) << c.how;
    fs::remove_all(dir);
  }
}

TEST(Crash, TheNextStartFilesItAndSaysSo) {
  auto dir = fs::temp_directory_path() / ("velmora-crash-file-" + std::to_string(getpid()));
  fs::create_directories(dir);
  runChild(dir.string(), "segv");
  // Pretend the crash happened at 21:30 on May 17 of this year.
  std::tm tm{};
  // Years count from 1900 and months from 0, so 4 is May. The -1 below lets mktime work out
  // daylight saving, which keeps the local hour at 21.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 17;
  tm.tm_hour = 21;
  tm.tm_min = 30;
  tm.tm_isdst = -1;
  std::time_t at = std::mktime(&tm);
  // The report's name and the time in the message come from the file's modification time, so
  // changing it here makes both predictable.
  fs::last_write_time(dir / "tarnwick-crash.txt",
                      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(at)));
  // The list is shared by the whole process, so entries left by earlier code would upset the count
  // of one.
  clearProblems();
  setupCrash(dir.string());
  auto list = problemList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].area, "app");
  EXPECT_EQ(list[0].msg,
            "Velmora closed unexpectedly at 9:30 PM May 17 (fatal error: SIGSEGV: segmentation violation) - the "
            "details are in reports\\crash-2024-05-17-2130.txt");
  EXPECT_TRUE(fs::exists(dir / "reports" / "crash-2024-05-17-2130.txt"));
  EXPECT_EQ(fs::file_size(dir / "tarnwick-crash.txt"), 0u);

  // A start after a clean run files nothing.
  clearProblems();
  // The first start left the crash file empty, and an empty file means nothing to report: no new
  // problem, and still a single file in reports.
  setupCrash(dir.string());
  EXPECT_TRUE(problemList().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "reports"), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
