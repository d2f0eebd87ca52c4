/*
 * Checks that the process's memory is reported in whole MiB, rounded down, and that the TV page's
 * size test also heeds a figure in the shared health record.
 */
#include <gtest/gtest.h>

#include "health/record.hpp"
#include "platform/fake/process.hpp"

using namespace velmora;

namespace {

TEST(Health, TheOwnMemoryComesFromTheProcessInWholeMiB) {
  platform::FakeProcess process;
  process.own = (300ull << 20) + 1048575;  // just under 301 MiB
  setOwnMemoryProbe([&] { return process.ownMemoryBytes(); });
  EXPECT_EQ(healthNow().appMB, 300);
  setOwnMemoryProbe(nullptr);
  EXPECT_EQ(healthNow().appMB, 0);
}

TEST(Health, ATVPageIsTooBigPastTheRefreshFigure) {
  EXPECT_FALSE(tvTooBig(350, 350));
  EXPECT_TRUE(tvTooBig(351, 350));
  healthNote([](Health& h) { h.tvWinMB = 1501; });
  // 10 is far below 350, so only the recorded 1501 makes this true.
  EXPECT_TRUE(tvTooBig(10, 350));
  healthNote([](Health& h) { h.tvWinMB = 0; });
}

}  // namespace
