// The clock: the fake runs tasks in time order as a test advances it; the real
// one fires them on its own thread and never fires a cancelled one.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/json.hpp"
#include "base/numbers.hpp"
#include "base/timers.hpp"

using namespace velmora;
using namespace std::chrono_literals;

TEST(FakeClock, RunsDueTasksInTimeOrderEachAtItsOwnTime) {
  FakeClock clock;
  auto t0 = clock.now();
  long long ms0 = clock.unixMillis();
  std::vector<std::pair<int, Clock::Duration>> ran;
  clock.after(3s, [&] { ran.emplace_back(3, clock.now() - t0); });
  clock.after(1s, [&] {
    ran.emplace_back(1, clock.now() - t0);
    // A task may start another; it fires in the same advance when it falls due.
    clock.after(1s, [&] { ran.emplace_back(2, clock.now() - t0); });
  });
  auto gone = clock.after(2500ms, [&] { ran.emplace_back(99, clock.now() - t0); });
  clock.cancel(gone);
  clock.advance(2999ms);
  EXPECT_EQ(ran, (std::vector<std::pair<int, Clock::Duration>>{{1, 1s}, {2, 2s}}));
  clock.advance(1ms);
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_EQ(clock.now() - t0, 3s);
  EXPECT_EQ(clock.unixMillis() - ms0, 3000);
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST(FakeClock, TakeDueHandsOverTasksWithoutRunningThem) {
  FakeClock clock;
  int runs = 0;
  clock.after(1s, [&] { runs++; });
  auto due = clock.takeDue(1s);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(clock.waiting(), 0u);
  due[0]();
  EXPECT_EQ(runs, 1);
}

TEST(RealClock, FiresInOrderAndNeverACancelledTimer) {
  RealClock clock;
  std::atomic<int> cancelledRan{0};
  std::promise<void> last;
  // The cancelled timer is due before the last one, so once the last has run
  // the cancelled one would have run too.
  auto gone = clock.after(1ms, [&] { cancelledRan++; });
  clock.cancel(gone);
  clock.after(5ms, [&] { last.set_value(); });
  last.get_future().wait();
  EXPECT_EQ(cancelledRan, 0);
}

TEST(Numbers, ClampToHoldsEveryDoubleToTheIntegerRange) {
  struct Case {
    double in;
    long long wantLong;
    int wantInt;
  };
  const double nan = std::nan("");
  std::vector<Case> cases = {
      {0, 0, 0},
      {-35.9, -35, -35},
      {1e300, std::numeric_limits<long long>::max(), std::numeric_limits<int>::max()},
      {-1e300, std::numeric_limits<long long>::min(), std::numeric_limits<int>::min()},
      {9223372036854775808.0, std::numeric_limits<long long>::max(), std::numeric_limits<int>::max()},
      {-9223372036854775808.0, std::numeric_limits<long long>::min(), std::numeric_limits<int>::min()},
      {2147483648.0, 2147483648LL, std::numeric_limits<int>::max()},
      {nan, 0, 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<long long>::max(), std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clampTo<long long>(c.in), c.wantLong) << c.in;
    EXPECT_EQ(clampTo<int>(c.in), c.wantInt) << c.in;
  }
  EXPECT_EQ(clampFinite(nan, 0, 10), 0);
  EXPECT_EQ(clampFinite(1e300, 0, 10), 10);
}

TEST(Numbers, DecodingAWholeNumberPastTheRangeIsRefused) {
  // 2^63 compares equal to INT64_MAX as a double; it does not fit.
  auto r = decode<long long>(Json(9223372036854775808.0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "json: cannot unmarshal number 9.223372036854776e+18 into a value of type integer");
  EXPECT_EQ(*decode<long long>(Json(-9223372036854775808.0)), std::numeric_limits<long long>::min());
}
