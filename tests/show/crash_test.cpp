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

// The saving child, with the pipe its saves are told on.
struct Saver {
  pid_t pid = -1;
  int out = -1;
  // Waits for the next n saves (each with a generous limit); false when the
  // child stopped telling.
  bool saves(int n) {
    char buf[64];
    while (n > 0) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) return false;
      ssize_t got = ::read(out, buf, std::min<size_t>(sizeof buf, size_t(n)));
      if (got <= 0) return false;
      n -= int(got);
    }
    return true;
  }
  void kill() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the saver ended by itself: " << status;
  }
};

// Starts the saving child and waits (bounded) until its store is open.
Saver startSaver(const std::string& path) {
  Saver s;
  int out[2];
  if (::pipe(out) != 0) return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string exe = VELMORA_SAVER_CHILD;
  char* argv[] = {exe.data(), const_cast<char*>(path.c_str()), nullptr};
  if (posix_spawn(&s.pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  s.out = out[0];
  pollfd p{s.out, POLLIN, 0};
  char buf[6];
  if (s.pid > 0 && (::poll(&p, 1, 20000) != 1 || ::read(s.out, buf, sizeof buf) != 6)) {
    s.kill();
    s.pid = -1;
  }
  return s;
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
    store->Update([](State& st) -> Result<> {
      for (Venue& v : st.venues) v.name = "gen 2";
      return {};
    });
    store->saveNow();
  }

  long long highest = 2;
  int midSave = 0;  // kills that left a save half done
  // Each kill follows 0 to 3 saves of a fresh child, and then a random part of
  // the time one save took so far, so that it lands anywhere in a save,
  // however long a save takes on this machine and build. Only the count of
  // kills bounds the test.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> savesFirst(0, 3);
  std::uniform_real_distribution<double> part(0, 1.5);
  std::chrono::duration<double, std::micro> perSave{1000};
  for (int kill = 0; kill < 200 && !HasFailure(); ++kill) {
    Saver saver = startSaver(statePath);
    ASSERT_GT(saver.pid, 0);
    const int first = savesFirst(rng);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(saver.saves(first)) << "after " << kill << " kills";
    if (first > 0) perSave = (std::chrono::steady_clock::now() - start) / first;
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(perSave * part(rng)));
    saver.kill();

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
  }
  // The kills did land among the saves, and some in the middle of one.
  EXPECT_GT(midSave, 0);
  RecordProperty("generations", int(highest));
  RecordProperty("killsInASave", midSave);
}

}  // namespace
