/*
 * Checks the parts of the shell that need no server: the list of problems, the log with its tail,
 * and the event queue with its wire format. The problem list is shared by the whole process, so
 * its tests run in a fixture that empties it and puts in a clock and a hook they control. The
 * queue and tail tests work on local objects, and the log test on a temporary folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/hub.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "shell/safely.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

struct ProblemsTest : ::testing::Test {
  // Seconds, as std::time counts them. It stands still unless a test moves it, so merging never
  // depends on how fast the test runs.
  long long now = 1'700'000'000;
  int hooks = 0;
  void SetUp() override {
    clearProblems();
    setProblemClock([this] { return now; });
    setProblemHook([this] { ++hooks; });
  }
  void TearDown() override {
    // The hook and the clock hold this fixture's address, so both must be replaced before it is
    // destroyed.
    setProblemHook(nullptr);
    setProblemClock(nullptr);
    setProblemClock([] { return (long long)std::time(nullptr); });
  }
};

TEST_F(ProblemsTest, RepeatsWithinTenMinutesMerge) {
  for (int i = 0; i < 5; ++i) {
    problem("song", "the song {} would not play", "Hello");
    now += 10;
  }
  auto list = problemList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].times, 5);
  // The hook runs for a new entry and not for the four repeats merged into it.
  EXPECT_EQ(hooks, 1);
  // The repeats came at 0 to 40 s and the clock stands at 50 s. This moves it to 710 s, past ten
  // minutes from the first and from the last one.
  now += 11 * 60;
  problem("song", "the song {} would not play", "Hello");
  EXPECT_EQ(problemList().size(), 2u);
}

TEST_F(ProblemsTest, OnlyTheNewestTenAreLookedAt) {
  problem("app", "old one");
  for (int i = 0; i < 10; ++i) problem("app", "other {}", i);
  // The clock has not moved, so age is not what keeps this from merging: ten newer entries stand
  // before its twin. That makes 1 + 10 + 1 = 12.
  problem("app", "old one");
  EXPECT_EQ(problemList().size(), 12u);
}

TEST_F(ProblemsTest, KeyMergesDifferentWordingAndKeepsTheNewest) {
  problemK("memory", "lowmem", "the computer is low on memory ({} MB free)", 300);
  problemK("memory", "lowmem", "the computer is low on memory ({} MB free)", 200);
  auto list = problemList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].msg, "the computer is low on memory (200 MB free)");
  auto s = problemSummary();
  EXPECT_EQ(s["count"], 1);
  EXPECT_EQ(s["last"], list[0].msg);
}

TEST_F(ProblemsTest, TheListKeepsTheNewestSixty) {
  for (int i = 0; i < 61; ++i) problem("app", "problem {}", i);
  auto list = problemList();
  ASSERT_EQ(list.size(), 60u);
  // The list runs from oldest to newest, so of 0 to 60 it is number 0 that fell out.
  EXPECT_EQ(list.front().msg, "problem 1");
  clearProblems();
  EXPECT_EQ(problemSummary(), Json({{"count", 0}}));
}

TEST_F(ProblemsTest, SafelyContainsACrash) {
  safely("the music watch", [] { std::vector<int>{}.at(3); });
  auto list = problemList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].area, "app");
  // The text between the type and the ending comes from the standard library and varies, so just
  // the two ends are compared.
  EXPECT_TRUE(list[0].msg.starts_with("the music watch went wrong and was stopped (std::out_of_range: "))
      << list[0].msg;
  EXPECT_TRUE(list[0].msg.ends_with(") - the show carries on"));
  safely("fine", [] {});
  EXPECT_EQ(problemList().size(), 1u);
}

TEST(Tail, KeepsTheNewest400AfterGrowingPast600) {
  TailWriter t;
  t.write("a");
  t.write("b\nc\n");
  auto lines = t.last(10);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ab");
  for (int i = 0; i < 698; ++i) t.write("line " + std::to_string(i) + "\n");
  // 700 lines in all: cut to 400 at the 601st, then 99 more.
  EXPECT_EQ(t.last(1000).size(), 499u);
  EXPECT_EQ(t.last(300).size(), 300u);
  EXPECT_EQ(t.last(1).front(), "line 697");
}

TEST(Log, RotatesABigFileAtStart) {
  auto dir = fs::temp_directory_path() / ("velmora-log-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto path = (dir / "tarnwick.log").string();
  { std::ofstream(path + ".old") << "older"; }
  { std::ofstream(path) << std::string(6'000'000, 'x'); }
  setupLog(path);
  logf("show: {}", "hello");
  // The size also shows that the earlier ".old" was replaced, not kept or added to.
  EXPECT_EQ(fs::file_size(path + ".old"), 6'000'000u);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.ends_with(" show: hello")) << line;
  EXPECT_EQ(line.size(), std::string("2024/05/17 21:30:05 show: hello").size());
  EXPECT_EQ(logTail().last(1).back(), line);
  fs::remove_all(dir);
}

TEST(Hub, AFullQueueDropsAndNeverBlocks) {
  EventQueue q;
  auto e = std::make_shared<const std::string>("x");
  int taken = 0;
  for (int i = 0; i < 300; ++i) taken += q.offer(e);
  EXPECT_EQ(taken, 256);
  // A deadline already reached makes take answer at once on an empty queue, which ends the loop.
  auto soon = std::chrono::steady_clock::now();
  int got = 0;
  while (q.take(soon)) ++got;
  EXPECT_EQ(got, 256);
}

TEST(Hub, AQueueHoldsAtMostSixteenMegabytes) {
  EventQueue q;
  // Views of a big show, which an unread stream used to hold 256 of.
  auto view = std::make_shared<const std::string>(std::string(1'500'000, 'v'));
  int taken = 0;
  for (int i = 0; i < 300; ++i) taken += q.offer(view);
  EXPECT_EQ(taken, int(EventQueue::byteCapacity / view->size()));
  // Small events still fit beside them, up to the same total.
  size_t room = EventQueue::byteCapacity - size_t(taken) * view->size();
  EXPECT_TRUE(q.offer(std::make_shared<const std::string>(std::string(room, 's'))));
  EXPECT_FALSE(q.offer(std::make_shared<const std::string>("x")));
  // What is taken makes room again.
  EXPECT_TRUE(q.take(std::chrono::steady_clock::now()));
  // The view fits because take gave out the oldest event, a view of the same size. Freeing the
  // small one would have left too little room.
  EXPECT_TRUE(q.offer(view));
}

TEST(Hub, FormatsEventsOnTheWire) {
  EXPECT_EQ(Hub::format("view", Json{{"a", 1}}), "event: view\ndata: {\"a\":1}\n\n");
  Hub h;
  EXPECT_EQ(h.count("tv"), 0);
  h.send("tv", "deck", Json::object());  // goes nowhere, and does not wait
}

}  // namespace
