// The karaoke deck, the TV's reports and hello, turns and countdowns, driven
// the way the TV page drives them.
#include <fstream>
#include <optional>

#include "engine_fixture.hpp"
#include "health/record.hpp"
#include "shell/problems.hpp"

using namespace velmora;
using velmora::testing::EngineTest;
using velmora::testing::Events;

namespace {

// Adds a song folder and an open TV page to the engine fixture, with helpers that speak as the
// host (cmd) and as the page (report). Each load takes the next token, so a test's first song is
// token 1 and its second is 2.
struct DeckTest : EngineTest {
  std::string songs;
  // A TV page that is open and reporting, as on a night.
  std::optional<Events> tvPage;
  // A page counts as up only while its stream is open and its reports are recent, so both are set
  // up here. Token 0 goes with an empty deck.
  void SetUp() override {
    EngineTest::SetUp();
    songs = dir + "/karaoke";
    std::filesystem::create_directories(songs);
    tvPage.emplace(hub, "tv");
    report(0, "idle");
  }
  // The stream closes before the base fixture is taken down, the reverse of the order in SetUp.
  void TearDown() override {
    tvPage.reset();
    EngineTest::TearDown();
  }
  // An audio+CDG pair named "Artist - Title".
  void pair(const std::string& name, const std::string& sub = "") {
    // With an empty sub the path holds a double slash, which the file system reads as one. One
    // byte of content is enough, since the tests depend on the names and never play the files.
    std::filesystem::create_directories(songs + "/" + sub);
    std::ofstream(songs + "/" + sub + "/" + name + ".mp3") << "x";
    std::ofstream(songs + "/" + sub + "/" + name + ".cdg") << "x";
  }
  void scan() { lib->Scan({songs}, {}); }
  // Gives the first match in library order; an empty artist matches any. The title must match
  // exactly, case included. An unknown title fails the test but still returns an empty id, so the
  // steps after it run on.
  std::string idOf(const std::string& title, const std::string& artist = "") {
    std::string id;
    lib->Each([&](const ItemRef& it) {
      if (id.empty() && it->title == title && (artist.empty() || it->artist == artist)) id = it->id;
    });
    EXPECT_FALSE(id.empty()) << title;
    return id;
  }
  Json fileSong(const std::string& title, const std::string& artist, const std::string& libId) {
    return {{"src", "file"}, {"title", title}, {"artist", artist}, {"libId", libId}};
  }
  // Entries in more are laid over the defaults, so a test can replace dur or id as well as add
  // err, heap or pads. Unless it does, the report speaks as page tv1 about a song of 180 seconds.
  void report(int token, const std::string& state, double pos = 0, Json more = Json::object()) {
    Json r = {{"token", token}, {"state", state}, {"pos", pos}, {"dur", 180}, {"id", "tv1"}};
    for (auto it = more.begin(); it != more.end(); ++it) r[it.key()] = it.value();
    engine->Report(*decode<TvReport>(r));
  }
  Json cur() { return engine->view()["cur"]; }
  // Needs a song on the deck: cur is null otherwise and has no token to give.
  int token() { return cur()["token"]; }
  // A failed ASSERT leaves only this helper; the test is marked as failed but its later steps
  // still run.
  void settings(Json s) { ASSERT_TRUE(cmd({{"cmd", "settings"}, {"settings", s}})); }
};

// Ann is first but has no song, and Cy has one but is away, so Bob is the first who can sing.
TEST_F(DeckTest, LoadWithoutIdsTakesTheFirstWaitingSingerAndSendsTheMedia) {
  pair("Queen - Bohemian Rhapsody");
  scan();
  auto a = addSinger("Ann"), b = addSinger("Bob"), c = addSinger("Cy");
  (void)a;
  addSong(b, fileSong("Bohemian Rhapsody", "Queen", idOf("Bohemian Rhapsody")));
  addSong(c, fileSong("Other", "", "k000000000000"));
  cmd({{"cmd", "away"}, {"id", c}});
  // The stream is opened after the preparing commands, so it holds only what the load itself
  // sends.
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "load"}}));
  auto deck = tv.named("deck");
  ASSERT_EQ(deck.size(), 1u);
  std::string id = idOf("Bohemian Rhapsody");
  EXPECT_EQ(deck[0]["op"], "load");
  EXPECT_EQ(deck[0]["token"], 1);
  EXPECT_EQ(deck[0]["kind"], "cdg");
  EXPECT_EQ(deck[0]["media"], Json({{"audio", "/media/" + id + "?part=audio"}, {"cdg", "/media/" + id + "?part=cdg"}}));
  EXPECT_EQ(deck[0]["singer"], "Bob");
  // A load only makes the song ready; it starts when the host presses Play.
  EXPECT_EQ(deck[0]["play"], false);
  EXPECT_EQ(cur()["state"], "loading");
  EXPECT_EQ(engine->view()["msg"], "Bohemian Rhapsody loaded for Bob. Press Play when they're ready.");
  EXPECT_EQ(engine->screen()["now"]["singer"], "Bob");
  EXPECT_EQ(engine->screen()["next"], Json({"Ann"}));  // the deck's singer and the away one are left out
}

// Walks through the refusals from an empty rotation to a file that cannot be found. A refused load
// must leave the deck alone, which the null cur at the end checks.
TEST_F(DeckTest, LoadErrors) {
  EXPECT_EQ(cmd({{"cmd", "load"}}).error().text, "nobody in the rotation has a song");
  EXPECT_EQ(cmd({{"cmd", "play"}}).error().text, "nobody in the rotation has a song");
  EXPECT_EQ(cmd({{"cmd", "load"}, {"singerId", "x"}}).error().text, "that singer is not in the rotation");
  auto a = addSinger("Ann");
  EXPECT_EQ(cmd({{"cmd", "load"}, {"singerId", a}}).error().text, "Ann has no song yet");
  addSong(a, {{"src", "kf"}, {"title", "Hello"}});
  EXPECT_EQ(cmd({{"cmd", "load"}, {"singerId", a}}).error().text,
            "Hello has no KaraFun number - pick it again from the KaraFun search");
  auto b = addSinger("Bob");
  // Nothing has been scanned, so neither the id nor a search by title and artist can find this
  // song.
  addSong(b, fileSong("Gone", "Nobody", "k123456789012"));
  EXPECT_EQ(cmd({{"cmd", "load"}, {"singerId", b}}).error().text,
            "Gone isn't in the karaoke library (drive not connected, or the file moved)");
  EXPECT_TRUE(cur().is_null());
}

TEST_F(DeckTest, AMovedSongIsFoundByName) {
  pair("Queen - Bohemian Rhapsody", "a");
  pair("Abba - Waterloo", "a");
  pair("Waterloo", "b");
  scan();
  auto a = addSinger("Ann");
  // The id given to each of these songs is not in the library, so the load has to fall back on
  // names. The cases cover an artist in another case, a title that holds "artist - title" in one
  // text, and stray punctuation.
  struct Case {
    const char* title;
    const char* artist;
    std::string want;
  } cases[] = {
      {"Bohemian Rhapsody", "queen", idOf("Bohemian Rhapsody")},
      {"Queen - Bohemian Rhapsody", "", idOf("Bohemian Rhapsody")},
      {"waterloo!", "", ""},  // two titles match and no artist is given: the first in library order
  };
  // Folder a holds Waterloo by Abba and folder b one without an artist. Which comes first is the
  // library's business, so the expected id is read from it instead of being written down.
  ItemRef firstWaterloo;
  lib->Each([&](const ItemRef& it) {
    if (!firstWaterloo && it->title == "Waterloo") firstWaterloo = it;
  });
  cases[2].want = firstWaterloo->id;
  for (const auto& c : cases) {
    addSong(a, fileSong(c.title, c.artist, "kffffffffffff"));
    // Songs of the earlier cases stay in Ann's list, so the new one is last and has to be named by
    // its id; without songId the load would not be tied to this case.
    auto songId = venue().singers[0].songs.back().id;
    // A new stream for each case keeps the loads of earlier cases out of the count below.
    Events tv(hub, "tv");
    ASSERT_TRUE(cmd({{"cmd", "load"}, {"singerId", a}, {"songId", songId}})) << c.title;
    auto deck = tv.named("deck");
    ASSERT_EQ(deck.size(), 1u);
    EXPECT_EQ(deck[0]["media"]["audio"], "/media/" + c.want + "?part=audio") << c.title;
  }
}

// Apostrophes, straight or curly, vanish without leaving a gap, while a dash with its spaces
// shrinks to one space. Accents are kept, so "héllo" and "hello" stay different names. A name of
// punctuation alone becomes empty.
TEST_F(DeckTest, NormName) {
  struct Case {
    const char *in, *want;
  } cases[] = {{"Don't Stop Me Now!", "dont stop me now"},
               {"  Héllo, World ", "héllo world"},
               {"Rock’n’Roll — Live", "rocknroll live"},
               {"!!!", ""}};
  for (const auto& c : cases) EXPECT_EQ(normName(c.in), c.want) << c.in;
}

// A command that would cut off a singer is refused with a text starting "confirm:", and goes
// through when sent again with confirm set. Pause and seek do not end the song, so they are not
// asked about.
TEST_F(DeckTest, PlayStopSeekAndTheConfirmationGuard) {
  pair("Adele - Hello");
  scan();
  auto a = addSinger("Ann");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  ASSERT_TRUE(cmd({{"cmd", "load"}}));
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "play"}}));
  EXPECT_EQ(tv.named("deck").at(0), Json({{"op", "play"}, {"token", 1}}));
  EXPECT_TRUE(cur()["pressed"]);
  // 65.4 s shows as 1:05 in the questions below: one minute, five seconds, the fraction dropped.
  report(1, "playing", 65.4);
  auto asked = cmd({{"cmd", "load"}, {"singerId", a}});
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().text, "confirm: Ann is singing “Hello” (1:05 in). Load another song over it?");
  EXPECT_EQ(cmd({{"cmd", "stop"}}).error().text, "confirm: Ann is singing “Hello” (1:05 in). Stop the song?");
  EXPECT_EQ(cmd({{"cmd", "done"}}).error().text,
            "confirm: Ann is singing “Hello” (1:05 in). End the song and go to the next singer?");
  EXPECT_TRUE(cmd({{"cmd", "pause"}}));
  EXPECT_TRUE(cmd({{"cmd", "seek"}, {"pos", 30.5}}));
  auto deck = tv.named("deck");
  // back() is read because the pause came before the seek and may have put its own event on the
  // stream.
  EXPECT_EQ(deck.back(), Json({{"op", "seek"}, {"token", 1}, {"pos", 30.5}}));
  report(1, "paused", 1.5);
  EXPECT_TRUE(cmd({{"cmd", "stop"}}));  // paused at 1.5 s is not singing
  EXPECT_FALSE(cur()["pressed"]);
  // The stop above left the song on the deck, so a new playing report makes Ann a singer again and
  // the next load needs confirm.
  report(1, "playing", 10);
  ASSERT_TRUE(cmd({{"cmd", "load"}, {"singerId", a}, {"confirm", true}}));
  // Loading the same singer again is still a new load: it takes the next token and forgets that
  // Play was pressed.
  EXPECT_EQ(token(), 2);
  EXPECT_EQ(cur()["state"], "loading");
  EXPECT_FALSE(cur()["pressed"]);
  EXPECT_EQ(cmd({{"cmd", "key"}, {"to", 1}}).error().text,
            "key and tempo work on KaraFun songs (files come in a later build)");
}

TEST_F(DeckTest, PlayOnAnEndedSongStartsItAgainAndSeekByAddsUp) {
  pair("Adele - Hello");
  scan();
  auto a = addSinger("Ann");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  cmd({{"cmd", "load"}});
  // The song is over but still on the deck, so Play has to bring it back to ready at position 0
  // rather than load another.
  report(1, "ended", 170);
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "play"}}));
  EXPECT_EQ(cur()["state"], "ready");
  EXPECT_EQ(cur()["pos"], 0.0);
  EXPECT_EQ(tv.named("deck").at(0)["op"], "play");

  report(1, "playing", 10, {{"dur", 18}});
  // No report comes between the two calls, so the second adds to the first one's target and not to
  // the reported 10: 10 + 5 = 15, then 15 + 5 = 20, which is held to 18 - 1 = 17.
  engine->seekBy(5);
  engine->seekBy(5);
  auto seeks = tv.named("deck");
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(seeks[0]["pos"], 15.0);
  EXPECT_EQ(seeks[1]["pos"], 17.0);  // at most the length minus one second
}

TEST_F(DeckTest, KaraFunSongs) {
  auto a = addSinger("Ann");
  addSong(a, {{"src", "kf"}, {"title", "Hello"}, {"kfId", "123"}});
  ASSERT_TRUE(cmd({{"cmd", "load"}}));
  EXPECT_EQ(cur()["kind"], "kf");
  // A KaraFun song has no file in the library, so there are no media addresses to give the page.
  EXPECT_EQ(engine->view()["curMedia"], Json::object());
  EXPECT_EQ(engine->view()["msg"], "Hello loaded for Ann - KaraFun isn't linked yet");
  EXPECT_EQ(cmd({{"cmd", "seek"}, {"pos", 30}}).error().text,
            "KaraFun songs can't jump to a place - Restart starts it over");
  Events tv(hub, "tv");
  EXPECT_TRUE(cmd({{"cmd", "restart"}}));
  EXPECT_TRUE(cmd({{"cmd", "key"}, {"to", -1}}));
  auto deck = tv.named("deck");
  EXPECT_EQ(deck.at(0), Json({{"op", "restart"}, {"token", 1}}));
  // The command calls the change "to" and the event for the page calls it "by"; both carry the
  // same -1.
  EXPECT_EQ(deck.at(1), Json({{"op", "key"}, {"token", 1}, {"by", -1}}));
  EXPECT_EQ(engine->view()["msg"], "Starting the KaraFun song over");
  EXPECT_TRUE(engine->ThumbWait());  // loading
}

TEST_F(DeckTest, ReportsFollowOnlyTheirOwnTokenAndCountASongOnce) {
  pair("Adele - Hello");
  scan();
  auto a = addSinger("Ann");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  cmd({{"cmd", "load"}});
  cmd({{"cmd", "load"}, {"singerId", a}});
  // The count is compared with its value before the reports, so songs counted earlier do not
  // matter.
  int before = healthNow().songs;
  report(1, "playing", 50);  // a late report of the first load
  EXPECT_EQ(cur()["state"], "loading");
  EXPECT_EQ(cur()["pos"], 0.0);
  Events control(hub, "control");
  // Only the first report changes the state, from loading to playing, and so pushes a whole view
  // and counts the song. The other 99 move the position alone and send the small pos event.
  for (int i = 0; i < 100; ++i) report(2, "playing", i * 0.5);
  EXPECT_EQ(healthNow().songs, before + 1);
  EXPECT_EQ(cur()["state"], "playing");
  auto events = control.drain();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.first == "view"; }), 1);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.first == "pos"; }), 99);
  report(2, "paused", 60);
  report(2, "ended", 180);               // paused, then ended: not a finished song
  EXPECT_EQ(engine->view()["msg"], "");  // and the prompt to press Play ended when she started
}

TEST_F(DeckTest, AFinishedSongSaysSoAndWithoutAutoNextStops) {
  pair("Adele - Hello");
  scan();
  auto a = addSinger("Ann");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  // With nothing on the deck, Play loads the first waiting singer's song and starts it in one
  // step, so this song has token 1.
  cmd({{"cmd", "play"}});
  report(1, "playing", 100);
  // The finished message depends on playing being the last state before ended; a song that was
  // paused first does not get it.
  report(1, "ended", 180);
  auto v = engine->view();
  EXPECT_EQ(v["msg"], "Ann finished Hello.");
  // With no countdown running, the deck stays on the ended song until the host acts.
  EXPECT_TRUE(v["countdown"].is_null());
}

TEST_F(DeckTest, ASongThatWillNotPlay) {
  pair("Adele - Hello");
  // A second copy of the same song in another folder, so that a load after the failure has
  // something else to choose.
  pair("Adele - Hello", "copy");
  scan();
  clearProblems();
  settings({{"autoNext", true}});
  auto a = addSinger("Ann");
  addSinger("Bob");
  std::string first;
  lib->Each([&](const ItemRef& it) {
    if (first.empty()) first = it->id;
  });
  addSong(a, fileSong("Hello", "Adele", first));
  cmd({{"cmd", "load"}});
  // With autoNext on, an error starts a countdown of kind "skip", not the "next" that follows a
  // finished song.
  report(1, "error", 0, {{"err", "file not available (404)"}});
  auto v = engine->view();
  EXPECT_EQ(v["msg"], "Hello would not play: file not available (404)");
  EXPECT_EQ(v["cur"]["err"], "file not available (404)");
  EXPECT_EQ(v["countdown"]["what"], "skip");
  EXPECT_EQ(v["countdown"]["label"], "Hello won't play - next singer");
  EXPECT_EQ(problemList().back().msg, "Hello (cdg) would not play: file not available (404)");
  EXPECT_EQ(cmd({{"cmd", "play"}}).error().text,
            "that song won't play - moving on to the next singer (Cancel to stay)");
  // The host stays with Ann: the next load of the song takes the other copy.
  ASSERT_TRUE(cmd({{"cmd", "cancel"}}));
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "load"}, {"singerId", a}}));
  auto deck = tv.named("deck");
  ASSERT_EQ(deck.size(), 1u);
  // The entry still names the first copy's id, so the load has to prefer the copy that has not
  // failed over an exact id match.
  EXPECT_NE(deck[0]["media"]["audio"], "/media/" + first + "?part=audio");
}

TEST_F(DeckTest, RetiredPagesAreIgnoredAndANewPageGetsTheSong) {
  pair("Adele - Hello");
  scan();
  auto a = addSinger("Ann");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  cmd({{"cmd", "play"}});
  // tv1 has to introduce itself first, or tv2's hello would have no earlier page to replace.
  engine->TVHello("tv1", [](std::string_view, const Json&) {});
  report(1, "playing", 42.4);
  Events tv(hub, "tv");
  std::vector<std::pair<std::string, Json>> hello;
  engine->TVHello("tv2", [&](std::string_view e, const Json& j) { hello.emplace_back(std::string(e), j); });
  // The event names the page to keep, not the one to drop, so a page only has to compare the name
  // with its own.
  EXPECT_EQ(tv.named("retire").at(0), Json({{"keep", "tv2"}}));
  ASSERT_EQ(hello.size(), 2u);
  EXPECT_EQ(hello[0].first, "screen");
  EXPECT_EQ(hello[1].first, "deck");
  // The new page gets an ordinary load that also carries the position, play and pressed, enough to
  // go on at 42.4 s where the old page was.
  EXPECT_EQ(hello[1].second["op"], "load");
  EXPECT_EQ(hello[1].second["play"], true);
  EXPECT_EQ(hello[1].second["at"], 42.4);
  EXPECT_EQ(hello[1].second["pressed"], true);
  // tv1 is retired: its reports change nothing, not even the pads.
  report(1, "paused", 50, {{"pads", {3}}});
  EXPECT_EQ(cur()["state"], "playing");
  EXPECT_EQ(engine->view()["padsOn"], Json::array());
  Json r = {{"token", 1}, {"state", "playing"}, {"pos", 43}, {"id", "tv2"}, {"pads", {1, 4}}};
  Events control(hub, "control");
  engine->Report(*decode<TvReport>(r));
  EXPECT_EQ(control.named("pads").at(0), Json({{"on", {1, 4}}}));
  EXPECT_TRUE(engine->TVAnswering());
}

// The page is large at every report, but the first comes while Ann sings and causes no refresh.
// The clock does not move between the two ended reports, so the second falls within the five
// minutes and only raises the recorded peak.
TEST_F(DeckTest, ABigTVPageIsRefreshedOnlyBetweenSongsAndAtMostEveryFiveMinutes) {
  pair("Adele - Hello");
  scan();
  auto a = addSinger("Ann");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  cmd({{"cmd", "play"}});
  Events tv(hub, "tv");
  report(1, "playing", 10, {{"heap", 400}});
  EXPECT_TRUE(tv.named("refresh").empty());
  report(1, "ended", 180, {{"heap", 400}});
  EXPECT_EQ(tv.named("refresh").size(), 1u);
  report(1, "ended", 180, {{"heap", 401}});
  EXPECT_TRUE(tv.named("refresh").empty());
  EXPECT_EQ(healthNow().tvPeakMB, 401);
}

// The same song stands twice in Ann's list, so only the entry's own id tells which one was sung;
// removing by title or library id could take both.
TEST_F(DeckTest, DoneMarksOnlyTheLoadedEntryAndRemembersTheRegular) {
  pair("Adele - Hello");
  scan();
  auto a = addSinger("Ann"), b = addSinger("Bob");
  (void)b;
  auto s1 = addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  auto s2 = addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  store->Update([](State& st) -> Result<> {
    st.venues[0].regulars.push_back(
        Regular{"ANN", 4, "2020-01-01", {Sung{"HELLO", "adele", "file", "", "", 2, 1}}, ""});
    return {};
  });
  cmd({{"cmd", "load"}, {"singerId", a}, {"songId", s1}});
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "done"}}));
  EXPECT_EQ(tv.named("deck").at(0), Json({{"op", "unload"}, {"token", 1}}));
  auto v = venue();
  // Done sends the singer to the end of the rotation, so Ann is now behind Bob.
  EXPECT_EQ(v.singers[1].name, "Ann");
  EXPECT_EQ(v.singers[1].turns, 1);
  ASSERT_EQ(v.singers[1].songs.size(), 1u);
  EXPECT_EQ(v.singers[1].songs[0].id, s2);
  ASSERT_EQ(v.regulars.size(), 1u);
  EXPECT_EQ(v.regulars[0].nights, 5);
  EXPECT_EQ(v.regulars[0].sang.size(), 1u);
  EXPECT_EQ(v.regulars[0].sang[0].times, 3);
  // The same night again: nights stays.
  cmd({{"cmd", "load"}, {"singerId", a}});
  cmd({{"cmd", "done"}});
  EXPECT_EQ(venue().regulars[0].nights, 5);
  EXPECT_EQ(venue().regulars[0].sang[0].times, 4);
  EXPECT_TRUE(cur().is_null());
  // The next day: one night more.
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  clock.advance(std::chrono::hours(24));
  // After a day without a report the page counts as silent, so it reports once before the next
  // load.
  report(0, "idle");
  cmd({{"cmd", "load"}, {"singerId", a}});
  cmd({{"cmd", "done"}});
  EXPECT_EQ(venue().regulars[0].nights, 6);
  // The clock counts in milliseconds and the record in seconds.
  EXPECT_EQ(venue().regulars[0].sang[0].last, clock.unixMillis() / 1000);
}

// Bob is next because Ann has no song, and he already stands last, so the order looks the same
// afterwards. What matters is that being passed over counts no turn, keeps his song and makes no
// regular of him.
TEST_F(DeckTest, DoneWithAnEmptyDeckPassesTheNextSingerOver) {
  auto a = addSinger("Ann"), b = addSinger("Bob");
  (void)a;
  addSong(b, fileSong("Hello", "Adele", "k1"));
  ASSERT_TRUE(cmd({{"cmd", "done"}}));
  auto v = venue();
  EXPECT_EQ(v.singers[0].name, "Ann");
  EXPECT_EQ(v.singers[1].name, "Bob");
  EXPECT_EQ(v.singers[1].turns, 0);
  EXPECT_EQ(v.singers[1].songs.size(), 1u);
  EXPECT_TRUE(v.regulars.empty());
}

TEST_F(DeckTest, SkipsAndWhoIsUp) {
  auto a = addSinger("Ann"), b = addSinger("Bob");
  EXPECT_EQ(engine->upSingerID(), a);  // nobody has a song: the first who is not away
  // Having a song outweighs the place in the rotation: Bob is second and is still the one who is
  // up.
  addSong(b, fileSong("Hello", "", "k1"));
  EXPECT_EQ(engine->upSingerID(), b);
  ASSERT_TRUE(cmd({{"cmd", "skipUp"}}));
  EXPECT_EQ(venue().singers.back().id, b);
  EXPECT_EQ(cmd({{"cmd", "skip"}, {"id", "x"}}).error().text, "not in the rotation");
  cmd({{"cmd", "away"}, {"id", a}});
  cmd({{"cmd", "away"}, {"id", b}});
  EXPECT_EQ(cmd({{"cmd", "skipUp"}}).error().text, "nobody to skip");
  EXPECT_TRUE(cmd({{"cmd", "skipBad"}}));  // an empty deck: nothing to do
}

TEST_F(DeckTest, RemovingTheSingerOnTheDeckUnloadsIt) {
  pair("Adele - Hello");
  scan();
  auto a = addSinger("Ann");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  cmd({{"cmd", "play"}});
  report(1, "playing", 30);
  EXPECT_EQ(cmd({{"cmd", "removeSinger"}, {"id", a}}).error().text,
            "confirm: Ann is singing “Hello” (0:30 in). Take them out of the rotation and end the song?");
  Events tv(hub, "tv");
  // The refused command changed nothing, so Ann is still there to remove. Once confirmed, the deck
  // is cleared with her, or it would go on holding a song whose singer is gone.
  ASSERT_TRUE(cmd({{"cmd", "removeSinger"}, {"id", a}, {"confirm", true}}));
  EXPECT_EQ(tv.named("deck").at(0), Json({{"op", "unload"}, {"token", 1}}));
  EXPECT_TRUE(cur().is_null());
  EXPECT_TRUE(venue().singers.empty());
}

TEST_F(DeckTest, AutoLoadGivesUpAfterOneTryMoreThanThereAreSingers) {
  settings({{"autoPlay", true}});
  clearProblems();
  for (const char* n : {"Ann", "Bob", "Cy"}) addSong(addSinger(n), fileSong("Lost", "", "k999999999999"));
  // Done on an empty deck passes Ann over, so the tries start with Bob. Each singer whose song
  // fails goes to the back, and as every song here fails, the limit of 3 + 1 = 4 tries is what
  // ends the search.
  ASSERT_TRUE(cmd({{"cmd", "done"}}));
  auto list = problemList();
  ASSERT_EQ(list.size(), 3u);  // Bob, Cy, Ann, then Bob again, which merges
  // Bob's second failure has the same text as his first, so it raises the count of that entry
  // instead of adding a fourth.
  EXPECT_EQ(list[0].times, 2);
  EXPECT_EQ(
      list[0].msg,
      "Bob's song \"Lost\" couldn't be loaded (Lost isn't in the karaoke library (drive not connected, or the file "
      "moved)) - Bob waits a round");
  EXPECT_TRUE(cur().is_null());
}

TEST_F(DeckTest, BackToBackRunsTheNightOnItsOwn) {
  pair("Adele - Hello");
  pair("Abba - Waterloo");
  scan();
  settings({{"autoNext", true}, {"autoPlay", true}, {"autoNextSecs", 1}, {"autoPlaySecs", 1}});
  auto a = addSinger("Ann"), b = addSinger("Bob");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  addSong(b, fileSong("Waterloo", "Abba", idOf("Waterloo")));
  // The last command of the test: everything after it comes from the TV's reports and the passing
  // of time.
  ASSERT_TRUE(cmd({{"cmd", "play"}}));
  report(1, "playing", 100);
  Events tv(hub, "tv");
  report(1, "ended", 180);
  auto v = engine->view();
  EXPECT_EQ(v["msg"], "Ann finished Hello.");
  EXPECT_EQ(v["countdown"]["what"], "next");
  EXPECT_EQ(v["countdown"]["label"], "Next singer");
  // After 1 s: Done, Bob's song loads and the play countdown starts; after 1 s more it plays.
  clock.advance(std::chrono::milliseconds(999));
  // One millisecond short of the set second, nothing has moved yet.
  EXPECT_EQ(venue().singers.front().name, "Ann");
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(engine->view()["countdown"]["label"], "Bob starts");
  EXPECT_FALSE(cur()["pressed"]);
  clock.advance(std::chrono::seconds(1));
  v = engine->view();
  EXPECT_EQ(v["cur"]["singer"], "Bob");
  EXPECT_EQ(v["cur"]["token"], 2);
  EXPECT_TRUE(v["cur"]["pressed"]);
  std::vector<std::string> ops;
  for (auto& d : tv.named("deck")) ops.push_back(d["op"]);
  // The stream was opened after Ann's song started, so her load and play are not in the list.
  EXPECT_EQ(ops, (std::vector<std::string>{"unload", "load", "play"}));
  EXPECT_EQ(venue().singers.back().name, "Ann");
  EXPECT_EQ(venue().regulars.at(0).name, "Ann");
}

TEST_F(DeckTest, ACancelledOrPlayingPlayCountdownDoesNotFire) {
  pair("Adele - Hello");
  scan();
  settings({{"autoPlay", true}, {"autoPlaySecs", 1}});
  auto a = addSinger("Ann");
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  // Two entries are needed: the second Done takes the first off the list and the other is loaded
  // in its place.
  addSong(a, fileSong("Hello", "Adele", idOf("Hello")));
  ASSERT_TRUE(cmd({{"cmd", "done"}}));  // nothing on the deck: Ann passes, then her song loads
  EXPECT_EQ(engine->view()["countdown"]["what"], "play");
  EXPECT_EQ(engine->view()["countdown"]["label"], "Ann starts");
  ASSERT_TRUE(cmd({{"cmd", "cancel"}}));
  EXPECT_EQ(clock.waiting(), 1u);  // only the TV's silence watch
  // 1300 ms is past the countdown's one second but short of the two seconds of silence after which
  // the page counts as gone.
  clock.advance(std::chrono::milliseconds(1300));
  EXPECT_FALSE(cur()["pressed"]);
  EXPECT_EQ(cur()["state"], "loading");
  // A song reported playing (the host pressed play elsewhere) ends the countdown.
  ASSERT_TRUE(cmd({{"cmd", "done"}}));
  EXPECT_EQ(engine->view()["countdown"]["what"], "play");
  report(token(), "playing", 1);
  EXPECT_TRUE(engine->view()["countdown"].is_null());
}

TEST_F(DeckTest, ACountdownTakenOffTheQueueBeforeItWasCancelledDoesNothing) {
  pair("Adele - Hello");
  scan();
  settings({{"autoPlay", true}, {"autoPlaySecs", 1}});
  addSong(addSinger("Ann"), fileSong("Hello", "Adele", idOf("Hello")));
  // Three songs in all, because the first Done only loads one, and each of the two later ones uses
  // up a song and loads the next.
  for (int i = 0; i < 2; ++i) addSong(venue().singers[0].id, fileSong("Hello", "Adele", idOf("Hello")));
  ASSERT_TRUE(cmd({{"cmd", "done"}}));
  ASSERT_EQ(engine->view()["countdown"]["what"], "play");
  // The clock's thread has taken the task when the host cancels.
  auto due = clock.takeDue(std::chrono::seconds(1));
  ASSERT_EQ(due.size(), 1u);
  ASSERT_TRUE(cmd({{"cmd", "cancel"}}));
  due[0]();
  EXPECT_FALSE(cur()["pressed"]);
  // So does one replaced by a newer countdown of the same kind.
  ASSERT_TRUE(cmd({{"cmd", "done"}}));
  auto old = clock.takeDue(std::chrono::seconds(1));
  report(token(), "playing", 1);
  ASSERT_TRUE(cmd({{"cmd", "done"}, {"confirm", true}}));
  ASSERT_EQ(engine->view()["countdown"]["what"], "play");
  // Both countdowns are of kind "play", so a check of the kind alone would let the old task start
  // the new song. By now two seconds have passed since the fixture's report, so the list may also
  // hold the silence watch.
  for (auto& task : old) task();
  EXPECT_FALSE(cur()["pressed"]);
  EXPECT_EQ(engine->view()["countdown"]["what"], "play");
}

TEST_F(DeckTest, TheMessageLineFollowsTheDeck) {
  pair("Adele - Hello");
  scan();
  const std::string prompt = "Hello loaded for Ann. Press Play when they're ready.";
  // path only names the case when it fails. The steps get the fixture as an argument, so the table
  // needs no captures.
  struct Case {
    const char* path;
    std::function<void(DeckTest&)> steps;
    std::string want;
  };
  std::vector<Case> cases = {
      {"load",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}});
       },
       prompt},
      {"load, stop",
       [](DeckTest& t) {
         // Stop leaves the song loaded and waiting, so the prompt to press Play still holds.
         t.cmd({{"cmd", "load"}}), t.cmd({{"cmd", "stop"}});
       },
       prompt},
      {"load, play",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}}), t.cmd({{"cmd", "play"}});
       },
       ""},
      {"load, the TV reports playing",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}});
         // The token is read each time because the numbering goes on from one case to the next.
         t.report(t.token(), "playing", 1);
       },
       ""},
      {"load, done",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}}), t.cmd({{"cmd", "done"}});
       },
       ""},
      {"load, skip",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}}), t.cmd({{"cmd", "skip"}, {"id", t.venue().singers[0].id}});
       },
       ""},
      {"load, remove the singer",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}}), t.cmd({{"cmd", "removeSinger"}, {"id", t.venue().singers[0].id}});
       },
       ""},
      {"a song ends",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}}), t.cmd({{"cmd", "play"}});
         t.report(t.token(), "playing", 1);
         t.report(t.token(), "ended", 180);
       },
       "Ann finished Hello."},
      {"a song ends, done",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}}), t.cmd({{"cmd", "play"}});
         t.report(t.token(), "playing", 1);
         t.report(t.token(), "ended", 180);
         t.cmd({{"cmd", "done"}});
       },
       ""},
      {"a song will not play, skip",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}});
         t.report(t.token(), "error", 0, {{"err", "bad file"}});
         t.cmd({{"cmd", "skipBad"}});
       },
       ""},
      {"done with autoPlay and nobody waiting",
       [](DeckTest& t) {
         t.settings({{"autoPlay", true}});
         // Done takes Ann's only song off her list, so autoPlay looks for the next one and finds
         // nobody.
         t.cmd({{"cmd", "load"}}), t.cmd({{"cmd", "done"}});
       },
       "Nobody in the rotation has a song waiting."},
      {"load, 29 s",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}});
         // The prompt lasts 30 s, checked on both sides of the limit. Without a report each
         // second, the page would count as silent after two, and that could change the message
         // line.
         for (int i = 0; i < 29; ++i) {  // the TV page answers all the while
           t.report(t.token(), "ready");
           t.clock.advance(std::chrono::seconds(1));
         }
       },
       prompt},
      {"load, 30 s",
       [](DeckTest& t) {
         t.cmd({{"cmd", "load"}});
         for (int i = 0; i < 30; ++i) {  // the TV page answers all the while
           t.report(t.token(), "ready");
           t.clock.advance(std::chrono::seconds(1));
         }
       },
       ""},
  };
  for (const auto& c : cases) {
    // Each case starts afresh: one case turns autoPlay on, and removing the singers with confirm
    // also clears whatever song the last case left on the deck.
    settings({{"autoPlay", false}, {"autoNext", false}});
    for (const auto& s : venue().singers) cmd({{"cmd", "removeSinger"}, {"id", s.id}, {"confirm", true}});
    addSong(addSinger("Ann"), fileSong("Hello", "Adele", idOf("Hello")));
    report(0, "idle");  // the TV page answers throughout
    c.steps(*this);
    EXPECT_EQ(engine->view()["msg"], c.want) << c.path;
  }
}

TEST_F(DeckTest, WithNoTVPageTheViewAndTheMessageLineSaySo) {
  pair("Adele - Hello");
  scan();
  addSong(addSinger("Ann"), fileSong("Hello", "Adele", idOf("Hello")));
  EXPECT_TRUE(engine->view()["tv"]["up"]);
  Events control(hub, "control");
  // The page goes quiet: 2 s without a report, and the view is pushed at once.
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_TRUE(control.named("view").empty());
  clock.advance(std::chrono::milliseconds(1));
  auto views = control.named("view");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_FALSE(views[0]["tv"]["up"]);
  EXPECT_FALSE(engine->TVAnswering());
  // A missing page does not stop a load or a Play; only the message tells the host that nobody can
  // see the song yet.
  ASSERT_TRUE(cmd({{"cmd", "load"}}));
  EXPECT_EQ(engine->view()["msg"], "Hello loaded for Ann. The TV page is not open: open it to play the song.");
  ASSERT_TRUE(cmd({{"cmd", "play"}}));
  EXPECT_EQ(engine->view()["msg"], "The TV page is not open: open it to play the song.");
  // It reports again: up, and pushed.
  control.drain();
  report(token(), "ready");
  views = control.named("view");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views[0]["tv"]["up"]);
  // Its stream closes: no page is there, whatever its last report said, and
  // with a song on the deck the message line says the page went.
  tvPage.reset();
  EXPECT_FALSE(engine->view()["tv"]["up"]);
  control.drain();
  // The view knows at once that the stream is closed, but the push to the control page comes from
  // the silence watch, so time has to pass first.
  clock.advance(std::chrono::seconds(2));
  views = control.named("view");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["msg"], "The TV page stopped answering: open it again to go on with the song.");
}

TEST_F(DeckTest, NumbersFromOutsideAreHeldToTheirRange) {
  auto a = addSinger("Ann");
  addSong(a, {{"src", "kf"}, {"title", "Hello"}, {"kfId", "1"}});
  ASSERT_TRUE(cmd({{"cmd", "load"}}));
  // The position is held to one day, 86400 s, shown as 1440:00. A negative length becomes 0, and
  // the heap stops at 1 << 20 = 1048576.
  report(1, "playing", 1e300, {{"dur", -1e300}, {"heap", 1e300}});
  EXPECT_EQ(cmd({{"cmd", "stop"}}).error().text, "confirm: Ann is singing “Hello” (1440:00 in). Stop the song?");
  EXPECT_EQ(cur()["dur"], 0.0);
  EXPECT_EQ(healthNow().tvMB, 1 << 20);
  report(1, "playing", -5);
  EXPECT_EQ(cur()["pos"], 0.0);
}

TEST_F(EngineTest, TextsThatCommandsTakeHaveALimit) {
  // 200 characters pass and 201 do not, so the pair marks the exact edge.
  std::string longest(maxTextChars, 'a'), over = longest + "a", wide;
  for (size_t i = 0; i < maxTextChars; ++i) wide += "é";  // 200 characters in 400 bytes
  EXPECT_TRUE(cmd({{"cmd", "addSinger"}, {"name", longest}}));
  EXPECT_TRUE(cmd({{"cmd", "addSinger"}, {"name", wide}}));
  auto id = venue().singers[0].id;
  struct Case {
    Json cmd;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"cmd", "addSinger"}, {"name", over}}, "the name is too long (at most 200 characters)"},
      {{{"cmd", "renameSinger"}, {"id", id}, {"name", over}}, "the name is too long (at most 200 characters)"},
      {{{"cmd", "venue"}, {"name", over}}, "the name is too long (at most 200 characters)"},
      {{{"cmd", "renameVenue"}, {"name", over}}, "the name is too long (at most 200 characters)"},
      {{{"cmd", "addSong"}, {"singerId", id}, {"song", {{"title", over}}}},
       "the title is too long (at most 200 characters)"},
      {{{"cmd", "addSong"}, {"singerId", id}, {"song", {{"title", "Hello"}, {"artist", over}}}},
       "the artist is too long (at most 200 characters)"},
      {{{"cmd", "addSong"}, {"singerId", id}, {"song", {{"title", "Hello"}, {"libId", over}}}},
       "the libId is too long (at most 200 characters)"},
  };
  // An unchanged version shows that the refused commands saved nothing, not even in part.
  long long version = state().version;
  for (const auto& c : cases) EXPECT_EQ(cmd(c.cmd).error().text, c.error) << c.cmd;
  EXPECT_EQ(state().version, version);
}

// A countdown that cannot be used is replaced, not refused and not moved to the nearest limit: -3
// becomes 5 and 0 becomes 10. The usable footNames in the same command is kept.
TEST_F(EngineTest, SettingsAreRepairedAsTheStoreRepairsAFile) {
  ASSERT_TRUE(cmd({{"cmd", "settings"}, {"settings", {{"autoNextSecs", -3}, {"autoPlaySecs", 0}, {"footNames", 2}}}}));
  auto s = store->Settings();
  EXPECT_EQ(s.autoNextSecs, 5);
  EXPECT_EQ(s.autoPlaySecs, 10);
  EXPECT_EQ(s.footNames, 2);
}

}  // namespace
