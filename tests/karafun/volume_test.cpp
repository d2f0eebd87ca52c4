// KaraFun's volume worker against the fake per-application audio volume, on
// waits whose time moves only when the test says.
#include "karafun/volume.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "fake_waits.hpp"
#include "platform/fake/app_audio.hpp"
#include "shell/log.hpp"

using namespace velmora;
using namespace std::chrono_literals;
using platform::FakeAppAudio;
using velmora::testing::FakeVolumeWaits;

namespace {

// The log's tail, which the tests read, is kept only for a log with a file.
class LogToFile : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("velmora-kfvol-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    setupLog((dir_ / "tarnwick.log").string());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::filesystem::path dir_;
};
const auto* logToFile = ::testing::AddGlobalTestEnvironment(new LogToFile);

struct VolumeWorker : ::testing::Test {
  FakeAppAudio audio;
  FakeVolumeWaits waits;
  std::vector<std::string> pushed;  // the status text as each push read it
  std::unique_ptr<KfVolume> kf;

  void SetUp() override {
    kf = std::make_unique<KfVolume>(audio, waits);
    // Like the program's push, the hook reads the status back: it must be
    // called with the worker's lock released.
    kf->onStatus = [this] { pushed.push_back(kf->kfVolumeState()); };
  }
  void TearDown() override { kf.reset(); }

  // One level from the mixer, and whatever the worker does about it.
  void set(double level) {
    kf->kfSetVolume(level);
    ASSERT_TRUE(waits.waitIdle());
  }
  void advance(Clock::Duration d) {
    waits.advance(d);
    ASSERT_TRUE(waits.waitIdle());
  }
  std::vector<float> levels() {
    std::vector<float> out;
    for (const auto& a : audio.applied()) out.push_back(a.level);
    return out;
  }
  static bool logged(const std::string& text) {
    for (const auto& line : logTail().last(20))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(VolumeWorker, NothingHappensBeforeTheMixerAsks) {
  EXPECT_EQ(kf->kfVolumeState(), "");
  EXPECT_EQ(audio.threadsSetUp(), 0);
}

TEST_F(VolumeWorker, LevelsAreKeptBetweenNoneAndFull) {
  audio.setProcess(7, "KaraFun.exe", 1);
  set(1.3);
  advance(KfVolume::minGap);
  set(-0.2);
  advance(KfVolume::minGap);
  set(0.4);
  EXPECT_EQ(levels(), (std::vector<float>{1.0f, 0.0f, 0.4f}));
  // The worker's thread was set up for the audio calls, once.
  EXPECT_EQ(audio.threadsSetUp(), 1);
}

TEST_F(VolumeWorker, AFastCrossfaderGivesOneApplicationPerGapAndTheNewestLevelWins) {
  audio.setProcess(7, "KaraFun.exe", 1);
  set(0.1);
  EXPECT_EQ(levels(), std::vector<float>{0.1f});
  for (int i = 2; i <= 10; ++i) {
    advance(5ms);
    set(i / 10.0);
  }
  // 45 ms after the first: the worker sleeps out the gap.
  EXPECT_TRUE(waits.sleeping());
  EXPECT_EQ(waits.blockedUntil(), FakeVolumeWaits::start + KfVolume::minGap);
  advance(54ms);
  EXPECT_EQ(levels(), std::vector<float>{0.1f});
  advance(1ms);
  EXPECT_EQ(levels(), (std::vector<float>{0.1f, 1.0f}));
  // The wake-ups that piled up meanwhile bring nothing new.
  EXPECT_FALSE(waits.sleeping());
}

TEST_F(VolumeWorker, AnUnchangedLevelIsAppliedAgainOnlyAfterABeat) {
  audio.setProcess(7, "KaraFun.exe", 1);
  set(0.5);
  advance(1s);
  set(0.5);
  advance(999ms);
  set(0.5);
  EXPECT_EQ(audio.applied().size(), 1u);
  advance(1ms);
  EXPECT_EQ(levels(), (std::vector<float>{0.5f, 0.5f}));
  // The ticker alone walks the sessions every beat.
  advance(KfVolume::beat);
  EXPECT_EQ(audio.applied().size(), 3u);
}

TEST_F(VolumeWorker, KaraFunThatStartsPlayingIsFoundAtTheNextBeat) {
  audio.setProcess(7, "KaraFun.exe", 0);
  set(0.8);
  EXPECT_EQ(kf->kfVolumeState(), "waiting for KaraFun's sound");
  EXPECT_TRUE(logged("karafun volume: waiting for KaraFun's sound (0 sound sessions)"));
  audio.setProcess(7, "KaraFun.exe", 1);
  advance(KfVolume::beat);
  EXPECT_EQ(kf->kfVolumeState(), "Windows volume");
  EXPECT_EQ(logTail().last(1).back().substr(20), "karafun volume: Windows volume (1 sound sessions)");
  EXPECT_EQ(pushed, (std::vector<std::string>{"waiting for KaraFun's sound", "Windows volume"}));
  // The same text again is neither logged nor pushed.
  advance(KfVolume::beat);
  EXPECT_EQ(audio.applied().size(), 3u);
  EXPECT_EQ(pushed.size(), 2u);
}

TEST_F(VolumeWorker, EveryKaraFunSessionIsSetAndNoOtherProgramsOne) {
  audio.setProcess(7, "KaraFun.exe", 1);
  audio.setProcess(9, "C:\\Apps\\KARAFUN Player Helper.exe", 1);
  audio.setProcess(11, "vlc.exe", 1);
  set(0.3);
  EXPECT_EQ(audio.sessionLevels(), (std::map<std::uint32_t, float>{{7, 0.3f}, {9, 0.3f}}));
  EXPECT_EQ(logTail().last(1).back().substr(20), "karafun volume: Windows volume (2 sound sessions)");
  // One more session later: the text stays, the new number is logged.
  audio.setProcess(11, "karafun-studio.exe", 1);
  advance(KfVolume::beat);
  EXPECT_EQ(logTail().last(1).back().substr(20), "karafun volume: Windows volume (3 sound sessions)");
  EXPECT_EQ(pushed, std::vector<std::string>{"Windows volume"});
}

TEST_F(VolumeWorker, FailuresAreShownWithTheirReasonAndTriedAgain) {
  audio.setProcess(7, "KaraFun.exe", 1);
  set(0.6);
  for (const char* reason : {"no audio devices", "no default output", "no session manager", "no sessions"}) {
    audio.setFailure(reason);
    advance(KfVolume::beat);
    EXPECT_EQ(kf->kfVolumeState(), std::string("not available (") + reason + ")");
    EXPECT_TRUE(logged(std::string("karafun volume: not available (") + reason + ") (0 sound sessions)"));
  }
  audio.setFailure("");
  advance(KfVolume::beat);
  EXPECT_EQ(kf->kfVolumeState(), "Windows volume");
}

TEST_F(VolumeWorker, NoKaraFunIsNoFailure) {
  audio.setProcess(11, "vlc.exe", 1);
  audio.setFailure("no audio devices");  // never reached without KaraFun
  set(0.6);
  EXPECT_EQ(kf->kfVolumeState(), "waiting for KaraFun's sound");
  EXPECT_TRUE(audio.sessionLevels().empty());
}

TEST_F(VolumeWorker, NotANumberIsNoLevel) {
  audio.setProcess(7, "KaraFun.exe", 1);
  set(0.25);
  advance(KfVolume::minGap);
  kf->kfSetVolume(std::nan(""));
  advance(KfVolume::beat);
  EXPECT_EQ(levels(), (std::vector<float>{0.25f, 0.25f}));
}

// The hand-back runs on real time: its limit is a maximum to wait, which a
// slow machine only makes less likely to be reached.
TEST(VolumeHandBack, GivesFullVolumeBackAndNothingAfter) {
  FakeAppAudio audio;
  FakeVolumeWaits waits;
  audio.setProcess(7, "KaraFun.exe", 2);
  KfVolume kf(audio, waits);
  kf.kfSetVolume(0.2);
  ASSERT_TRUE(waits.waitIdle());
  kf.kfRestoreVolume();
  ASSERT_TRUE(audio.waitApplied(2));
  EXPECT_EQ(audio.applied().back().level, 1.0f);
  EXPECT_EQ(audio.sessionLevels(), (std::map<std::uint32_t, float>{{7, 1.0f}}));
  ASSERT_TRUE(audio.waitThreadsLeft(1));
  // Its own thread, set up for the audio calls like the worker's.
  EXPECT_EQ(audio.threadsSetUp(), 2);
  // The mixer may still move while the program quits: KaraFun stays at full.
  waits.advance(KfVolume::beat);
  kf.kfSetVolume(0.1);
  ASSERT_TRUE(waits.waitIdle());
  EXPECT_EQ(audio.applied().size(), 2u);
}

TEST(VolumeHandBack, AHangingAudioServiceHoldsTheQuitAtMostTheLimit) {
  FakeAppAudio audio;
  FakeVolumeWaits waits;
  audio.setProcess(7, "KaraFun.exe", 1);
  audio.setHang(true);
  KfVolume kf(audio, waits);
  auto began = std::chrono::steady_clock::now();
  kf.kfRestoreVolume();
  EXPECT_GE(std::chrono::steady_clock::now() - began, KfVolume::handBackLimit - 50ms);
  EXPECT_TRUE(audio.waitApplied(1, true));
  EXPECT_TRUE(audio.applied().empty());
  audio.setHang(false);
  ASSERT_TRUE(audio.waitApplied(1));
  EXPECT_EQ(audio.applied().back().level, 1.0f);
  // The hand-back's thread, left behind, is done with the fake before it goes.
  ASSERT_TRUE(audio.waitThreadsLeft(1));
}

}  // namespace
