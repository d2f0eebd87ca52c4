// The command route and the rotation and venue edits.
#include "engine_fixture.hpp"

using namespace velmora;
using velmora::testing::EngineTest;
using velmora::testing::Events;

namespace {

std::vector<std::string> names(const Venue& v) {
  std::vector<std::string> out;
  for (const auto& s : v.singers) out.push_back(s.name);
  return out;
}

TEST_F(EngineTest, AddsSingersTrimmedAndRefusesAnEmptyName) {
  // The name is trimmed before it is checked, so a name of blanks counts as empty and the refusal
  // leaves the rotation at one singer.
  addSinger("  Ann ");
  EXPECT_EQ(names(venue()), std::vector<std::string>{"Ann"});
  EXPECT_EQ(cmd({{"cmd", "addSinger"}, {"name", "   "}}).error().text, "type a name");
  EXPECT_EQ(venue().singers.size(), 1u);
}

TEST_F(EngineTest, ANewSingerTakesTheIntroOfTheirRegular) {
  // Both regulars match "JO-ANN" once case and outer blanks are ignored. The first has no intro,
  // so the lookup has to go on past it to the second instead of stopping at the first match.
  store->Update([](State& st) -> Result<> {
    st.venues[0].regulars.push_back(Regular{"Jo-Ann", 3, "", {}, ""});
    st.venues[0].regulars.push_back(Regular{" jo-ann ", 1, "", {}, "c1234.mp3"});
    return {};
  });
  addSinger("JO-ANN");
  EXPECT_EQ(venue().singers[0].intro, "c1234.mp3");
}

TEST_F(EngineTest, MovesSingersWithClampedPositions) {
  auto a = addSinger("Ann"), b = addSinger("Bob"), c = addSinger("Cy");
  (void)a;
  (void)b;
  // The cases run in order on one rotation, each starting from the result of the last. From Ann,
  // Bob, Cy, a target of -3 is clamped to the front, 99 to the end, and 1 puts Cy between the
  // other two. Reordering the cases keeps the results, since only Cy moves.
  struct Case {
    int to;
    std::vector<std::string> want;
  } cases[] = {{-3, {"Cy", "Ann", "Bob"}}, {99, {"Ann", "Bob", "Cy"}}, {1, {"Ann", "Cy", "Bob"}}};
  for (const auto& k : cases) {
    ASSERT_TRUE(cmd({{"cmd", "moveSinger"}, {"id", c}, {"to", k.to}}));
    EXPECT_EQ(names(venue()), k.want) << k.to;
  }
  EXPECT_EQ(cmd({{"cmd", "moveSinger"}, {"id", "nobody"}, {"to", 0}}).error().text, "not in the rotation");
}

TEST_F(EngineTest, RenamesStepsOutAndRemoves) {
  auto a = addSinger("Ann");
  EXPECT_TRUE(cmd({{"cmd", "renameSinger"}, {"id", a}, {"name", " Annie "}}));
  // A blank new name and an unknown id both report success and change nothing, so the name is
  // still "Annie" below. Stepping out treats an unknown id the same way, while removal refuses it.
  EXPECT_TRUE(cmd({{"cmd", "renameSinger"}, {"id", a}, {"name", "  "}}));
  EXPECT_TRUE(cmd({{"cmd", "renameSinger"}, {"id", "nobody"}, {"name", "X"}}));
  EXPECT_EQ(venue().singers[0].name, "Annie");
  EXPECT_TRUE(cmd({{"cmd", "away"}, {"id", a}}));
  EXPECT_TRUE(venue().singers[0].away);
  EXPECT_TRUE(cmd({{"cmd", "away"}, {"id", "nobody"}}));
  EXPECT_EQ(cmd({{"cmd", "removeSinger"}, {"id", "nobody"}}).error().text, "not in the rotation");
  EXPECT_TRUE(cmd({{"cmd", "removeSinger"}, {"id", a}}));
  EXPECT_TRUE(venue().singers.empty());
}

TEST_F(EngineTest, QueuesMovesAndRemovesSongs) {
  auto a = addSinger("Ann");
  // A blank title and a missing song give the same refusal. Here the singer is known, so the error
  // can only be about the song.
  EXPECT_EQ(cmd({{"cmd", "addSong"}, {"singerId", a}, {"song", {{"title", "   "}}}}).error().text, "no song");
  EXPECT_EQ(cmd({{"cmd", "addSong"}, {"singerId", a}}).error().text, "no song");
  EXPECT_EQ(cmd({{"cmd", "addSong"}, {"singerId", "x"}, {"song", {{"title", "Hello"}}}}).error().text,
            "pick a singer first");
  // The request brings its own id and a played mark, and neither may survive: the engine gives the
  // song a fresh id of 12 characters and queues it as not yet played.
  auto s1 = addSong(a, {{"title", "One"}, {"src", "file"}, {"libId", "k1"}, {"id", "mine"}, {"played", true}});
  auto s2 = addSong(a, {{"title", "Two"}, {"src", "kf"}, {"kfId", "42"}});
  // This is a copy taken from a snapshot, so the moves below don't show in it; later checks call
  // venue() again.
  auto songs = venue().singers[0].songs;
  EXPECT_EQ(songs[0].id.size(), 12u);
  EXPECT_NE(songs[0].id, "mine");
  EXPECT_FALSE(songs[0].played);
  EXPECT_EQ(songs[1].kfId, "42");
  auto before = state().version;
  // An unknown song is tolerated and the order stays, whereas an unknown singer is an error, as
  // the last moveSong here shows.
  EXPECT_TRUE(cmd({{"cmd", "moveSong"}, {"singerId", a}, {"songId", "gone"}, {"to", 0}}));
  EXPECT_EQ(venue().singers[0].songs[0].id, s1);
  EXPECT_EQ(state().version, before + 1);  // a success that changes nothing still counts
  // Song positions are clamped like singer positions: -1 becomes 0, so One, Two turns into Two,
  // One.
  EXPECT_TRUE(cmd({{"cmd", "moveSong"}, {"singerId", a}, {"songId", s2}, {"to", -1}}));
  EXPECT_EQ(venue().singers[0].songs[0].id, s2);
  EXPECT_EQ(cmd({{"cmd", "moveSong"}, {"singerId", "x"}, {"songId", s2}}).error().text, "not in the rotation");
  EXPECT_TRUE(cmd({{"cmd", "removeSong"}, {"singerId", a}, {"songId", s2}}));
  EXPECT_EQ(venue().singers[0].songs.size(), 1u);
}

TEST_F(EngineTest, VenuesAreChosenCreatedAndRenamed) {
  EXPECT_EQ(cmd({{"cmd", "venue"}, {"id", "unknown"}}).error().text, "no such venue");
  // One command does two jobs: with an id it switches to that venue, and with a name it creates
  // one and makes it active at once, here index 1. The name is trimmed as well.
  ASSERT_TRUE(cmd({{"cmd", "venue"}, {"name", " Friday "}}));
  auto st = state();
  ASSERT_EQ(st.venues.size(), 2u);
  EXPECT_EQ(st.active, 1);
  EXPECT_EQ(st.venues[1].name, "Friday");
  ASSERT_TRUE(cmd({{"cmd", "venue"}, {"id", st.venues[0].id}}));
  EXPECT_EQ(state().active, 0);
  // The command carries no id, so it renames the active venue, which is index 0 again after the
  // switch above. The blank name that follows succeeds but leaves "Thursday" in place.
  ASSERT_TRUE(cmd({{"cmd", "renameVenue"}, {"name", "Thursday"}}));
  ASSERT_TRUE(cmd({{"cmd", "renameVenue"}, {"name", " "}}));
  EXPECT_EQ(venue().name, "Thursday");
}

TEST_F(EngineTest, SettingsMergeReplacesMembersWholeOrChangesNothing) {
  ASSERT_TRUE(cmd({{"cmd", "settings"}, {"settings", {{"karaokeDirs", {"/a", "/b"}}}}}));
  // A list is replaced, not appended to, so /a and /b are gone afterwards. The key "autonext"
  // still reaches autoNext, because member names match without regard to case.
  ASSERT_TRUE(cmd({{"cmd", "settings"}, {"settings", {{"karaokeDirs", {"/c"}}, {"autonext", true}}}}));
  auto s = store->Settings();
  EXPECT_EQ(*s.karaokeDirs, std::vector<std::string>{"/c"});
  EXPECT_TRUE(s.autoNext);
  EXPECT_EQ(s.autoPlaySecs, 10);  // untouched members stay
  auto version = state().version;
  // footNames is valid here but autoNext is a string, and one bad member must reject the whole
  // merge. So footNames keeps its 3 and the version doesn't move, unlike a successful command
  // without effect, which still raises it.
  auto bad = cmd({{"cmd", "settings"}, {"settings", {{"autoNext", "yes"}, {"footNames", 9}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "json: cannot unmarshal string into field autoNext of type bool");
  EXPECT_EQ(state().version, version);
  EXPECT_EQ(store->Settings().footNames, 3);
  // Settings must be an object: this array is refused, and so is a command with no settings at
  // all.
  EXPECT_FALSE(cmd({{"cmd", "settings"}, {"settings", {1, 2}}}));
  EXPECT_FALSE(cmd({{"cmd", "settings"}}));
}

TEST_F(EngineTest, EveryChangePushesTheViewAndTheScreen) {
  // Both queues must exist before the singer is added, and each must then hold exactly one event
  // of its kind, so a change that pushed twice would fail.
  Events control(hub, "control"), tv(hub, "tv");
  addSinger("Ann");
  auto views = control.named("view");
  ASSERT_EQ(views.size(), 1u);
  const Json& v = views[0];
  // "music" and "mix" are the music subsystem's members (tests/music),
  // "requests" the requests' (tests/requests).
  for (const char* key :
       {"state", "cur", "countdown", "msg", "tv", "kf", "problems", "curMedia", "pads", "padsOn", "library"})
    EXPECT_TRUE(v.contains(key)) << key;
  // With no one singing, the view keeps "cur" as null, but the screen leaves "now" out altogether.
  // A page has to handle both forms.
  EXPECT_TRUE(v["cur"].is_null());
  EXPECT_EQ(v["pads"].size(), 20u);
  EXPECT_EQ(v["state"]["venues"][0]["singers"][0]["name"], "Ann");
  auto screens = tv.named("screen");
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0]["next"], Json({"Ann"}));
  EXPECT_EQ(screens[0]["venue"], "My Venue");
  EXPECT_FALSE(screens[0].contains("now"));
  EXPECT_EQ(screens[0]["count"], 1);
}

TEST_F(EngineTest, TheScreenNamesUpToEightWaitingSingers) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(addSinger("S" + std::to_string(i)));
  // With S1 and S4 away, ten of the twelve are waiting. The first eight in order are S0, S2, S3
  // and S5 to S9, so S10 and S11 are cut off.
  cmd({{"cmd", "away"}, {"id", ids[1]}});
  cmd({{"cmd", "away"}, {"id", ids[4]}});
  auto next = engine->screen()["next"];
  EXPECT_EQ(next, Json({"S0", "S2", "S3", "S5", "S6", "S7", "S8", "S9"}));
  // The count covers the whole rotation, including the singers who are away and those past the
  // limit of eight.
  EXPECT_EQ(engine->screen()["count"], 12);
}

}  // namespace
