#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/ids.hpp"
#include "fixture.hpp"
#include "show/store.hpp"

extern char** environ;

using namespace velmora;
using namespace velmora::testing;
using namespace std::chrono_literals;

namespace {

// Starts the saving child and waits (bounded) until its store is open.
pid_t startSaver(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string exe = VELMORA_SAVER_CHILD;
  char* argv[] = {exe.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  pollfd p{out[0], POLLIN, 0};
  char buf[8];
  if (pid > 0 && (::poll(&p, 1, 10000) != 1 || ::read(out[0], buf, sizeof buf) <= 0)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ::close(out[0]);
  return pid;
}

// A file, when there, is one whole State of one generation. Answers its version.
long long checkWhole(const fs::path& file) {
  if (!fs::exists(file)) return -1;
  auto st = decodeText<State>(readText(file));
  EXPECT_TRUE(st.has_value()) << file << ": " << (st ? "" : st.error().text);
  if (!st) return -1;
  EXPECT_EQ(st->venues.size(), 3u) << file;
  for (const Venue& v : st->venues) {
    EXPECT_EQ(v.name, "gen " + std::to_string(st->version)) << file;
    EXPECT_EQ(v.singers.size(), 60u) << file;
  }
  return st->version;
}

TEST_F(DataFolder, KilledWhileSavingLeavesWholeGenerations) {
  {
    auto store = Store::open(statePath);
    store->Update([](State& st) -> Result<> {
      st.venues.resize(3);
      for (Venue& v : st.venues) {
        v.name = "gen 1";
        v.singers.clear();
        for (int i = 0; i < 60; ++i)
          v.singers.push_back(Singer{.id = newID(),
                                     .name = "Singer " + std::to_string(i),
                                     .songs = {Song{.id = newID(),
                                                    .src = "file",
                                                    .libId = "k0123456789ab",
                                                    .title = "A song of some length",
                                                    .artist = "Someone"}}});
      }
      return {};
    });
    // Twice, so that the backup is of the same kind too.
    store->saveNow();
    store->saveNow();
  }

  long long highest = 1;
  int midSave = 0;  // kills that left a save half done
  auto killAfter = [&](std::chrono::microseconds pause) {
    pid_t pid = startSaver(statePath);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(pause);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself: " << status;

    // The store never reads ".tmp"; it goes, so that the next kill counts afresh.
    midSave += fs::remove(statePath + ".tmp");
    long long file = checkWhole(statePath), backup = checkWhole(statePath + ".bak");
    ASSERT_TRUE(file >= 0 || backup >= 0) << "neither file is whole";
    if (file >= 0 && backup >= 0) {
      EXPECT_LE(backup, file);
    }
    // Opening again never goes back more than the one generation in flight.
    EXPECT_GE(std::max(file, backup), highest - 1);
    highest = std::max({highest, file, backup});
  };

  // The kills fall within a few saves of the start, however long a save takes
  // on this machine and build.
  const auto calibration = 300ms;
  killAfter(calibration);
  ASSERT_GT(highest, 1) << "no save landed in " << calibration.count() << " ms";
  using us = std::chrono::microseconds;
  const us perSave = std::chrono::duration_cast<us>(calibration) / int(highest - 1);
  const us range = std::clamp<us>(3 * perSave, us(2000), us(40000));

  std::mt19937 rng(42);
  std::uniform_int_distribution<long> pause(0, range.count());
  const auto deadline = std::chrono::steady_clock::now() + 50s;
  for (int kill = 0; kill < 200 && !HasFailure(); ++kill) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "after " << kill << " kills";
    killAfter(us(pause(rng)));
  }
  // The kills did land among the saves, and some in the middle of one.
  EXPECT_GT(midSave, 0);
  RecordProperty("generations", int(highest));
  RecordProperty("killsInASave", midSave);
}

}  // namespace
