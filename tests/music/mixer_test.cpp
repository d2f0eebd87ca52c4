// The mixer: levels, the crossfader and its glides, fader start, the
// automatic fade to karaoke and KaraFun's volume, on a fake clock.
#include <cmath>

#include "music_fixture.hpp"

using namespace velmora;
using velmora::testing::Events;
using velmora::testing::MusicTest;
using namespace std::chrono_literals;

namespace {

TEST(XfGains, TheCrossfaderLaw) {
  struct Case {
    double x, k, m;
  };
  for (auto c : {Case{0.5, 1, 1}, Case{0.25, 1, 0.5}, Case{1, 0, 1}, Case{0, 1, 0}, Case{0.75, 0.5, 1}}) {
    auto [k, m] = xfGains(c.x);
    EXPECT_DOUBLE_EQ(k, c.k) << c.x;
    EXPECT_DOUBLE_EQ(m, c.m) << c.x;
  }
}

struct MixerTest : MusicTest {
  // A karaoke song from KaraFun on the deck (it needs no file).
  void loadKaraoke() {
    auto a = addSinger("Ann");
    addSong(a, {{"src", "kf"}, {"title", "Hello"}, {"kfId", "123"}});
    ASSERT_TRUE(cmd({{"cmd", "load"}}));
  }
  int karaokeToken() { return engine->view()["cur"]["token"]; }
  void karaokeReport(const std::string& state) {
    engine->Report(*decode<TvReport>(Json{{"token", karaokeToken()}, {"state", state}, {"pos", 1}, {"dur", 200}}));
  }
  // Music playing and wanted.
  void playMusic() {
    ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
    musicReport(1, "playing", 5, 200);
  }
};

TEST_F(MixerTest, LevelsTalkAndTheMessages) {
  Events tv(hub, "tv"), control(hub, "control");
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0}}));
  ASSERT_TRUE(cmd({{"cmd", "talk"}, {"to", 1}}));
  auto l = mixer->levels();
  EXPECT_DOUBLE_EQ(l.k, 0.25);
  EXPECT_DOUBLE_EQ(l.m, 0);
  EXPECT_DOUBLE_EQ(l.p, 0.25);
  EXPECT_TRUE(mixer->talking());
  auto m = tv.named("mix");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1], Json({{"k", 0.25}, {"m", 0.0}, {"p", 0.25}, {"b", 0}}));
  auto c = control.named("mix");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1], Json({{"xf", 0.0}, {"talk", true}, {"kar", 100}, {"mus", 80}, {"pad", 100}}));

  struct Talk {
    int to;
    bool on;
  };
  for (auto t : {Talk{-1, false}, Talk{-1, true}, Talk{0, false}, Talk{1, true}, Talk{2, false}}) {
    ASSERT_TRUE(cmd({{"cmd", "talk"}, {"to", t.to}}));
    EXPECT_EQ(mixer->talking(), t.on) << t.to;
    EXPECT_EQ(engine->view()["mix"]["talk"], t.on);
  }

  // The control screen gets three decimals, the view the position itself.
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0.12345}}));
  EXPECT_EQ(control.named("mix").back()["xf"], 0.123);
  EXPECT_EQ(engine->view()["mix"], Json({{"xf", 0.12345}, {"talk", false}, {"kfVol", ""}}));
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0.0125}}));
  EXPECT_EQ(control.named("mix").back()["xf"], 0.013);
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 7}}));
  EXPECT_EQ(xf(), 1.0);
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", -7}}));
  EXPECT_EQ(xf(), 0.0);

  // kfVol is the KaraFun link's status text, read whenever the view is built.
  std::string kfStatus = "waiting for KaraFun's sound";
  mixer->kfVolumeState = [&] { return kfStatus; };
  EXPECT_EQ(engine->view()["mix"]["kfVol"], "waiting for KaraFun's sound");
  kfStatus = "Windows volume";
  EXPECT_EQ(engine->view()["mix"]["kfVol"], "Windows volume");
}

TEST_F(MixerTest, LevelClampsAndPicksTheFader) {
  struct Case {
    const char* cmdName;
    std::string mode;
    int to;
    int kar, mus, pad;
  };
  const Case cases[] = {
      {"level", "k", 150, 100, 80, 100}, {"level", "k", -5, 0, 80, 100}, {"level", "p", 40, 0, 80, 40},
      {"level", "x", 30, 0, 30, 40},     {"level", "", 60, 0, 60, 40},   {"level", "m", 70, 0, 70, 40},
      {"mVol", "", 20, 0, 20, 40},       {"mVol", "k", 110, 0, 100, 40},
  };
  Events tv(hub, "tv"), control(hub, "control");
  for (const auto& c : cases) {
    auto before = store->Snapshot().version;
    ASSERT_TRUE(cmd({{"cmd", c.cmdName}, {"mode", c.mode}, {"to", c.to}}));
    auto s = store->Settings();
    EXPECT_EQ(s.karLevel, c.kar) << c.cmdName << c.mode << c.to;
    EXPECT_EQ(s.musicVol, c.mus) << c.cmdName << c.mode << c.to;
    EXPECT_EQ(s.padLevel, c.pad) << c.cmdName << c.mode << c.to;
    EXPECT_EQ(store->Snapshot().version, before + 1);
    // Saved quietly: a "mix", not a view.
    EXPECT_EQ(tv.named("mix").size(), 1u);
    EXPECT_TRUE(control.named("view").empty());
  }
}

TEST_F(MixerTest, AGlideFollowsTheHalfCosineAndEndsExactly) {
  Events control(hub, "control");
  mixer->glide(0, 2);
  EXPECT_EQ(control.named("mix").size(), 1u);  // the first step at once
  clock.advance(1s);
  EXPECT_NEAR(xf(), 0.5, 0.01);
  clock.advance(400ms);
  EXPECT_NEAR(xf(), 0.5 + 0.5 * std::cos(M_PI * 0.7), 0.01);
  clock.advance(600ms);
  EXPECT_EQ(xf(), 0.0);
  control.drain();
  clock.advance(1s);
  EXPECT_TRUE(control.named("mix").empty());  // over: no more steps
}

TEST_F(MixerTest, AManualMoveOrANewerGlideTakesOver) {
  Events control(hub, "control");
  mixer->glide(0, 2);
  clock.advance(400ms);
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0.7}}));
  control.drain();
  clock.advance(3s);
  EXPECT_EQ(xf(), 0.7);
  EXPECT_TRUE(control.named("mix").empty());

  mixer->glide(0, 2);
  clock.advance(400ms);
  double mid = xf();
  EXPECT_LT(mid, 0.7);
  ASSERT_TRUE(cmd({{"cmd", "xfGlide"}, {"mode", "m"}}));  // to the music side over 2.5 s
  clock.advance(1250ms);
  EXPECT_NEAR(xf(), mid + (1 - mid) / 2, 0.02);
  // 2.5 s is no whole number of steps: the step after the end lands exactly.
  clock.advance(1250ms + Mixer::glideStep);
  EXPECT_EQ(xf(), 1.0);
  clock.advance(3s);
  EXPECT_EQ(xf(), 1.0);
}

TEST_F(MixerTest, AGlideToWhereTheCrossfaderIsIsOneSet) {
  Events control(hub, "control");
  auto waiting = clock.waiting();
  ASSERT_TRUE(cmd({{"cmd", "xfGlide"}, {"mode", "m"}}));
  EXPECT_EQ(control.named("mix").size(), 1u);
  EXPECT_EQ(clock.waiting(), waiting);
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0.0005}}));
  ASSERT_TRUE(cmd({{"cmd", "xfGlide"}, {"mode", "k"}}));
  EXPECT_EQ(xf(), 0.0);
  EXPECT_EQ(clock.waiting(), waiting);
}

TEST_F(MixerTest, FaderStartPausesAndReleasesTheMusic) {
  playMusic();
  Events tv(hub, "tv");
  struct Step {
    double pos;
    const char* op;  // nullptr: no music message
    double fade;
    bool parked;
  };
  const Step steps[] = {
      {0.0005, "pause", 0.2, true}, {0.0002, nullptr, 0, true}, {0.01, "resume", 0.3, false}, {0.35, nullptr, 0, false},
      {0.3, nullptr, 0, false},     {0.4, nullptr, 0, false},   {0, "pause", 0.2, true},      {1, "resume", 0.3, false},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", s.pos}}));
    auto m = tv.named("music");
    if (s.op) {
      ASSERT_EQ(m.size(), 1u) << s.pos;
      EXPECT_EQ(m[0], Json({{"op", s.op}, {"token", 1}, {"fade", s.fade}})) << s.pos;
    } else {
      EXPECT_TRUE(m.empty()) << s.pos;
    }
    EXPECT_EQ(engine->view()["music"]["parked"], s.parked) << s.pos;
  }

  // Parked, a started track loads without playing; paused music is not
  // touched; with fader start off nothing parks.
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0}}));
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[1]}}));
  auto m = tv.named("music");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1]["op"], "load");
  EXPECT_EQ(m[1]["play"], false);
  ASSERT_TRUE(cmd({{"cmd", "mPause"}}));
  tv.drain();
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 1}}));
  EXPECT_TRUE(tv.named("music").empty());
  settings({{"faderStart", false}});
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0}}));
  EXPECT_EQ(engine->view()["music"]["parked"], false);
}

TEST_F(MixerTest, TheAutoFadeGoesToKaraokeWhenASingerStartsAndStaysThere) {
  loadKaraoke();
  EXPECT_EQ(xf(), 1.0);
  ASSERT_TRUE(cmd({{"cmd", "play"}}));  // pressed while loading: the singer counts as on
  clock.advance(1s);
  EXPECT_NEAR(xf(), 0.5, 0.01);
  clock.advance(1s);
  EXPECT_EQ(xf(), 0.0);
  karaokeReport("playing");
  karaokeReport("ended");
  clock.advance(3s);
  EXPECT_EQ(xf(), 0.0);

  // Music asked for after the song: back to the music side over 1.5 s.
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
  clock.advance(750ms);
  EXPECT_NEAR(xf(), 0.5, 0.05);  // within a step: 750 ms is no whole number of them
  clock.advance(750ms + Mixer::glideStep);
  EXPECT_EQ(xf(), 1.0);
}

TEST_F(MixerTest, NoAutoFadeWithDuckOff) {
  settings({{"duck", false}});
  loadKaraoke();
  ASSERT_TRUE(cmd({{"cmd", "play"}}));
  karaokeReport("playing");
  clock.advance(3s);
  EXPECT_EQ(xf(), 1.0);
}

TEST_F(MixerTest, MusicAskedForDuringASongResumesWithoutMovingTheCrossfader) {
  playMusic();
  loadKaraoke();
  ASSERT_TRUE(cmd({{"cmd", "play"}}));
  karaokeReport("playing");
  clock.advance(3s);
  ASSERT_EQ(xf(), 0.0);
  ASSERT_TRUE(cmd({{"cmd", "mPause"}}));
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "mPlay"}}));
  clock.advance(3s);
  EXPECT_EQ(xf(), 0.0);
  auto m = tv.named("music");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["op"], "resume");
  EXPECT_EQ(mixer->levels().m, 0.0);
}

TEST_F(MixerTest, KaraFunsVolume) {
  // Between KaraFun songs KaraFun follows the karaoke channel.
  kfVolumes.clear();
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0.75}}));
  ASSERT_FALSE(kfVolumes.empty());
  EXPECT_DOUBLE_EQ(kfVolumes.back(), 0.5);
  ASSERT_TRUE(cmd({{"cmd", "talk"}, {"to", 1}}));
  EXPECT_DOUBLE_EQ(kfVolumes.back(), 0.125);
  ASSERT_TRUE(cmd({{"cmd", "talk"}, {"to", 0}}));

  // A KaraFun song plays at the karaoke fader whatever the crossfader says.
  ASSERT_TRUE(cmd({{"cmd", "level"}, {"mode", "k"}, {"to", 90}}));
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 1}}));
  loadKaraoke();
  EXPECT_DOUBLE_EQ(kfVolumes.back(), 0.9);
  ASSERT_TRUE(cmd({{"cmd", "talk"}, {"to", 1}}));
  EXPECT_DOUBLE_EQ(kfVolumes.back(), 0.9);
  ASSERT_TRUE(cmd({{"cmd", "talk"}, {"to", 0}}));
  karaokeReport("ended");
  EXPECT_DOUBLE_EQ(kfVolumes.back(), 0.0);  // the song is over: the channel again

  // Switched off: full volume once, then left alone; back on, it follows.
  kfVolumes.clear();
  settings({{"kfVolOff", true}});
  EXPECT_EQ(kfVolumes, std::vector<double>{1.0});
  ASSERT_TRUE(cmd({{"cmd", "xf"}, {"pos", 0.5}}));
  ASSERT_TRUE(cmd({{"cmd", "talk"}, {"to", 1}}));
  EXPECT_EQ(kfVolumes, std::vector<double>{1.0});
  settings({{"kfVolOff", false}});
  EXPECT_DOUBLE_EQ(kfVolumes.back(), 0.9 * 0.25);
}

TEST_F(MixerTest, AChangedBoostReachesTheTVOnce) {
  Events tv(hub, "tv");
  settings({{"boost", 6}});
  auto m = tv.named("mix");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["b"], 6);
  settings({{"boost", 6}});
  EXPECT_TRUE(tv.named("mix").empty());
}

}  // namespace
