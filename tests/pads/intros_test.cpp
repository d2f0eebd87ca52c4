// Singer intros: the regulars that carry them, the intro commands and the
// intro upload.
#include <gtest/gtest.h>

#include "fixture.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

constexpr const char* clip = "c00000000000a";

// The base set-up has to come first, because the store and the clips path used below come from it.
// The regular is "anna" and the singer is added as "Anna ", so the tests that play her intro also
// cover matching names across case and outer spaces.
struct Intros : PadsTest {
  std::string anna;
  void SetUp() override {
    PadsTest::SetUp();
    ASSERT_TRUE(store->Update([](State& st) {
      Regular r;
      r.name = "anna";
      r.nights = 3;
      r.intro = clip;
      st.venues.at(size_t(st.active)).regulars.push_back(r);
      return Result<>{};
    }));
    // The state holds just the clip's id, so the bytes must be in the folder too. Without this
    // file, introPlay answers that the intro sound is missing.
    writeAll(clips + "/" + clip, "intro bytes");
    anna = addSinger("Anna ");
    // Her own intro is empty: the regular's is the one that plays.
    ASSERT_TRUE(store->Update([&](State& st) {
      for (auto& s : st.venues.at(size_t(st.active)).singers) s.intro.clear();
      return Result<>{};
    }));
  }
  // The answer points into v, so the venue passed in must be a named copy that outlives it. A
  // missing name throws and so fails the test, since there is no regular to refer to.
  const Regular& regularNamed(const Venue& v, const std::string& name) {
    for (const auto& r : v.regulars)
      if (r.name == name) return r;
    throw std::runtime_error("no regular " + name);
  }
};

// The first regular matches "Anna" but has an empty intro and is passed over. The second matches
// once spaces and case are ignored, so "c1" wins and "c2" is not reached. "Annabel" shows that a
// shared beginning is no match.
TEST(IntroOf, TheFirstMatchingRegularWithAnIntro) {
  Venue v;
  v.regulars = {Regular{"ANNA", 1, "", {}, ""}, Regular{" anna ", 1, "", {}, "c1"}, Regular{"anna", 1, "", {}, "c2"}};
  EXPECT_EQ(introOf(v, "Anna"), "c1");
  EXPECT_EQ(introOf(v, "  anna"), "c1");
  EXPECT_EQ(introOf(v, "Annabel"), "");
}

TEST_F(Intros, ASingerPlaysTheIntroOfHerRegular) {
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "introPlay"}, {"id", anna}}));
  auto sent = tv.named("pad");
  ASSERT_EQ(sent.size(), 1u);
  // Intros go out under index 100, clear of the twenty pads at 0 to 19, so a TV report can tell an
  // intro from a pad.
  EXPECT_EQ(sent[0],
            (Json{{"op", "play"}, {"i", 100}, {"url", std::string("/clip/") + clip}, {"label", "intro: Anna"}}));
  EXPECT_TRUE(logHas("show: intro for Anna"));
  // Nobody waits with a song, but Anna is the one who is up.
  ASSERT_TRUE(cmd({{"cmd", "introPlay"}, {"id", ""}}));
  EXPECT_EQ(tv.named("pad").size(), 1u);
}

TEST_F(Intros, PlayErrors) {
  std::string bob = addSinger("Bob");
  ASSERT_TRUE(store->Update([&](State& st) {
    auto& singers = st.venues.at(size_t(st.active)).singers;
    // Bob was added last, so he is at the back. His intro isn't empty, but "bad.id" doesn't have
    // the form of a clip id, and the command answers as if he had none.
    singers.back().intro = "bad.id";
    return Result<>{};
  }));
  struct Case {
    Json cmd;
    std::string error;
  } cases[] = {
      {{{"cmd", "introPlay"}, {"id", "nobody"}}, "nobody to introduce"},
      {{{"cmd", "introPlay"}, {"id", bob}}, "Bob has no intro yet - click ♪ on their row to give them one"},
  };
  Events tv(hub, "tv");
  for (const auto& c : cases) {
    auto r = cmd(c.cmd);
    ASSERT_FALSE(r) << c.cmd;
    EXPECT_EQ(r.error().text, c.error) << c.cmd;
  }
  // The clip file gone by hand.
  fs::remove(clips + "/" + clip);
  // The regular still names the clip, so the lookup succeeds and the command fails at the file.
  // That is why the text differs from the one for a singer without an intro.
  auto r = cmd({{"cmd", "introPlay"}, {"id", anna}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Anna's intro sound is missing - give them a new one");
  EXPECT_TRUE(tv.named("pad").empty());
}

TEST_F(Intros, NobodyWaitingIsNobodyToIntroduce) {
  // Anna is the one singer here. With her away, the empty id, which stands for whoever is up,
  // finds nobody.
  ASSERT_TRUE(cmd({{"cmd", "away"}, {"id", anna}}));
  auto r = cmd({{"cmd", "introPlay"}, {"id", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "nobody to introduce");
}

TEST_F(Intros, AnUploadMakesARegularAndClearingKeepsIt) {
  serve();
  std::string cleo = addSinger("Cleo");
  EXPECT_EQ(upload("/api/intro/upload?singer=" + cleo + "&name=cleo.mp3", "cleo intro"), okAnswer);
  Venue v = venue();
  const Singer& s = v.singers.back();
  ASSERT_EQ(s.intro.size(), 13u);
  EXPECT_EQ(readAll(clips + "/" + s.intro), "cleo intro");
  // The upload writes the clip's id in two places, on the singer and on a new regular of that name
  // who starts with zero nights.
  EXPECT_EQ(regularNamed(v, "Cleo"), (Regular{"Cleo", 0, "", {}, s.intro}));
  EXPECT_TRUE(logHas("show: Cleo's intro is now cleo.mp3"));

  ASSERT_TRUE(cmd({{"cmd", "introClear"}, {"id", cleo}}));
  // Clearing the intro of an id that nobody has counts as success and changes nothing.
  ASSERT_TRUE(cmd({{"cmd", "introClear"}, {"id", "unknown"}}));
  v = venue();
  EXPECT_EQ(v.singers.back().intro, "");
  EXPECT_EQ(regularNamed(v, "Cleo"), (Regular{"Cleo", 0, "", {}, ""}));
}

TEST_F(Intros, AnUploadForAnnaSetsHerRegularsIntro) {
  serve();
  EXPECT_EQ(upload("/api/intro/upload?singer=" + anna + "&name=new.wav", "new intro"), okAnswer);
  Venue v = venue();
  // "Anna" finds the regular "anna", so no second entry appears. Just the intro changes, and the
  // three nights stay.
  EXPECT_EQ(v.regulars.size(), 1u);
  EXPECT_EQ(v.regulars[0].intro, v.singers[0].intro);
  EXPECT_NE(v.regulars[0].intro, clip);
  EXPECT_EQ(v.regulars[0].nights, 3);
}

// A bad file name is refused before anything is written. The singer is looked up after the clip is
// stored, so that refusal leaves two files behind, the clip and its ".type".
TEST_F(Intros, RefusedUploads) {
  serve();
  struct Case {
    std::string target;
    std::string error;
    bool stored;
  } cases[] = {
      {"/api/intro/upload?singer=" + anna + "&name=notes.txt", "that isn't a sound file (mp3, wav, m4a…)", false},
      {"/api/intro/upload?singer=" + anna, "that isn't a sound file (mp3, wav, m4a…)", false},
      {"/api/intro/upload?singer=gone&name=a.mp3", "that singer isn't in the rotation", true},
  };
  const Venue before = venue();
  for (const auto& c : cases) {
    // Counted anew for each case, as a case that stores its clip raises the number for those after
    // it.
    auto files = filesIn(clips).size();
    EXPECT_EQ(upload(c.target, "sound"), failed(c.error)) << c.target;
    EXPECT_EQ(filesIn(clips).size(), files + (c.stored ? 2 : 0)) << c.target;
  }
  EXPECT_EQ(venue(), before);
}

}  // namespace
