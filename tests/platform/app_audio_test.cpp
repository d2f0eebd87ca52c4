// The per-application audio volume on Linux: real processes, and the honest
// answer that there is no per-application mixer to set.
#include "platform/app_audio.hpp"

#include <gtest/gtest.h>

using namespace velmora::platform;

TEST(AppAudio, FindsProcessesByTheirProgramName) {
  auto audio = systemAppAudio();
  // This test's own program is running.
  EXPECT_FALSE(audio->processIds("test_platform").empty());
  EXPECT_TRUE(audio->processIds("no program is called this").empty());
}

TEST(AppAudio, LinuxHasNoSessionManagerToSetAVolume) {
  auto audio = systemAppAudio();
  for (float level : {0.0f, 0.5f, 1.0f}) {
    AudioApplied a;
    audio->inAudioThread([&] { a = audio->kfApplyVolume(level); });
    EXPECT_EQ(a.sessions, 0);
    EXPECT_EQ(a.reason, "no session manager");
  }
}
