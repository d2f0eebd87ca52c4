// The music deck: what plays next, the queue commands, the TV messages and
// the TV's reports, on a fake clock.
#include <set>

#include "music_fixture.hpp"

using namespace velmora;
using velmora::testing::Events;
using velmora::testing::MusicTest;

namespace {

// A draw that always answers the same index, held to the range.
Draw fixed(size_t i) {
  // n must be at least 1, since n - 1 would wrap round for 0. An index past the end gives the last
  // one: fixed(9) asked for one of 1 answers 0.
  return [i](size_t n) { return std::min(i, n - 1); };
}

TEST(PickFromPlaylist, Cases) {
  // draw is the index taken among the items that are left once the barred ones are out; with
  // shuffle off it plays no part, and last decides.
  struct Case {
    const char* what;
    std::vector<std::string> items;
    bool shuffle;
    std::vector<std::string> recent;
    std::string last;
    size_t draw;
    std::string want;
  };
  // With shuffle on, the ids barred are the last ones in recent, half as many as the playlist has
  // items. Four items with a, b, c in recent bar b and c, which leaves a and d, and draw 1 takes
  // d. One item gives a half of 0, so it may repeat. In {a, a} the bar on a would leave nothing,
  // so the draw is made among all.
  const Case cases[] = {
      {"two items, the first played last: only the second", {"a", "b"}, true, {"x", "a"}, "", 0, "b"},
      {"two items, the first played last, any draw", {"a", "b"}, true, {"x", "a"}, "", 9, "b"},
      {"one item: half of 1 bars nothing", {"a"}, true, {"a"}, "", 0, "a"},
      {"four items: the last two played are barred", {"a", "b", "c", "d"}, true, {"a", "b", "c"}, "", 1, "d"},
      {"a short recent bars only what it holds", {"a", "b", "c", "d"}, true, {"a"}, "", 0, "b"},
      {"an item twice counts twice", {"a", "b", "b", "c"}, true, {"c", "a"}, "", 1, "b"},
      {"everything barred: draw among all", {"a", "a"}, true, {"a"}, "", 1, "a"},
      {"in order: the one after last", {"a", "b", "c"}, false, {}, "a", 0, "b"},
      {"in order: after the last item the first", {"a", "b", "c"}, false, {}, "c", 0, "a"},
      {"in order: last not in the playlist", {"a", "b", "c"}, false, {}, "z", 0, "a"},
      {"in order: nothing played yet", {"a", "b", "c"}, false, {}, "", 0, "a"},
  };
  for (const auto& c : cases) {
    MusicState m;
    m.shuffle = c.shuffle;
    m.recent = c.recent;
    m.last = c.last;
    EXPECT_EQ(pickFromPlaylist(c.items, m, fixed(c.draw)), c.want) << c.what;
  }
}

TEST_F(MusicTest, QueueFirstThenThePlaylistInOrderThenShuffledWithoutRecentRepeats) {
  ASSERT_TRUE(cmd({{"cmd", "mQueue"}, {"ids", {tracks[2]}}}));
  ASSERT_TRUE(cmd({{"cmd", "mPlaylist"}, {"id", playlistId}}));
  // The queue comes before the playlist; the playlist then carries on after
  // the last track taken.
  EXPECT_EQ(now()["id"], tracks[2]);
  EXPECT_EQ(engine->view()["msg"], "Music: carrying on from the playlist music");
  ASSERT_TRUE(cmd({{"cmd", "mNext"}}));
  EXPECT_EQ(now()["id"], tracks[3]);
  // Three more steps go through 4 and 5 and back to 0, as the playlist has six items.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cmd({{"cmd", "mNext"}}));
  EXPECT_EQ(now()["id"], tracks[0]);  // wrapped round

  ASSERT_TRUE(cmd({{"cmd", "mShuffle"}}));
  EXPECT_TRUE(state().music.shuffle);
  std::vector<std::string> played;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(cmd({{"cmd", "mNext"}}));
    played.push_back(now()["id"]);
  }
  // Six items: the last three played are barred from each draw.
  for (size_t i = 0; i < played.size(); ++i)
    for (size_t back = 1; back <= 3 && back <= i; ++back) EXPECT_NE(played[i], played[i - back]) << i;
  auto recent = state().music.recent;
  EXPECT_EQ(recent.back(), played.back());
  EXPECT_EQ(state().music.last, played.back());
}

TEST_F(MusicTest, RecentKeepsTheLastSixty) {
  ASSERT_TRUE(cmd({{"cmd", "mPlaylist"}, {"id", playlistId}}));
  // The playlist started one track and 70 more follow, so 71 starts leave the newest 60.
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(cmd({{"cmd", "mNext"}}));
  auto recent = state().music.recent;
  ASSERT_EQ(recent.size(), 60u);
  EXPECT_EQ(recent.back(), now()["id"]);
}

TEST_F(MusicTest, NothingToPlayLeavesTheDeckAsItWas) {
  // The version has to stay the same: a refused command changes no state here.
  auto v = state().version;
  auto r = cmd({{"cmd", "mNext"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "nothing more to play - add songs or pick a playlist");
  EXPECT_TRUE(now().is_null());
  EXPECT_EQ(state().version, v);
  EXPECT_EQ(cmd({{"cmd", "mPlay"}}).error().text, "nothing more to play - add songs or pick a playlist");
}

TEST_F(MusicTest, GoneIdsAreShownThenDroppedWhenTheyComeUp) {
  // Set directly, because mQueue would leave out ids that the library does not know.
  setMusic([&](MusicState& m) { m.queue = {"m000000000001", "m000000000002", tracks[4]}; });
  auto view = engine->view()["music"];
  EXPECT_EQ(view["queueLen"], 3);
  EXPECT_EQ(view["queue"][0],
            Json({{"id", "m000000000001"}, {"title", "(not in the music library)"}, {"kind", "gone"}}));
  EXPECT_EQ(view["queue"][2], Json({{"id", tracks[4]}, {"title", "Five"}, {"artist", "Enya"}, {"kind", "audio"}}));
  ASSERT_TRUE(cmd({{"cmd", "mNext"}}));
  EXPECT_EQ(now()["id"], tracks[4]);
  EXPECT_TRUE(queue().empty());

  // A queue of nothing but gone ids: they go, and there is nothing to play.
  setMusic([&](MusicState& m) { m.queue = {"m000000000003"}; });
  // The command fails, yet the gone id is removed from the queue; the track on the deck is not
  // touched.
  EXPECT_EQ(cmd({{"cmd", "mNext"}}).error().text, "nothing more to play - add songs or pick a playlist");
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(now()["id"], tracks[4]);
}

TEST_F(MusicTest, TheViewsMusicPart) {
  auto m = engine->view()["music"];
  EXPECT_EQ(m, Json({{"now", nullptr},
                     {"media", ""},
                     {"want", false},
                     {"parked", false},
                     {"queue", Json::array()},
                     {"queueLen", 0},
                     {"playlist", ""},
                     {"shuffle", false}}));
  // One id may be queued many times. The view stops at 100 entries, and queueLen still gives the
  // full 130.
  std::vector<std::string> many(130, tracks[1]);
  setMusic([&](MusicState& ms) {
    ms.queue = many;
    ms.playlist = playlistId;
  });
  m = engine->view()["music"];
  EXPECT_EQ(m["queue"].size(), 100u);
  EXPECT_EQ(m["queueLen"], 130);
  EXPECT_EQ(m["playlist"], "music");
  // A chosen playlist that is not in the library is shown with an empty name rather than its id.
  setMusic([&](MusicState& ms) { ms.playlist = "f000000000000"; });
  EXPECT_EQ(engine->view()["music"]["playlist"], "");
}

TEST_F(MusicTest, QueueModes) {
  struct Case {
    std::string mode;
    int to;
    std::vector<int> want;  // indexes into tracks
  };
  // Each case begins with tracks 0 and 1 in the queue and adds 3. At 1 it goes between them: 0, 3,
  // 1. A position outside the queue, -1 or 9, means the end, as does a mode that is not known.
  const Case cases[] = {
      {"next", 0, {3, 0, 1}}, {"at", 1, {0, 3, 1}},   {"at", 0, {3, 0, 1}},
      {"at", 2, {0, 1, 3}},   {"at", -1, {0, 1, 3}},  {"at", 9, {0, 1, 3}},
      {"", 0, {0, 1, 3}},     {"play", 0, {0, 1, 3}}, {"other", 0, {0, 1, 3}},
  };
  // A track plays, so "play" only appends.
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[5]}}));
  musicReport(1, "playing", 3, 200);
  for (const auto& c : cases) {
    setMusic([&](MusicState& m) { m.queue = {tracks[0], tracks[1]}; });
    // The second id is not in the library and drops out without an error, as long as one known id
    // is left.
    ASSERT_TRUE(cmd({{"cmd", "mQueue"}, {"ids", {tracks[3], "m000000000009"}}, {"mode", c.mode}, {"to", c.to}}));
    std::vector<std::string> want;
    for (int i : c.want) want.push_back(tracks[size_t(i)]);
    EXPECT_EQ(queue(), want) << c.mode << " " << c.to;
  }
  // A start takes a new token, so 1 shows that none of the cases started a track.
  EXPECT_EQ(now()["token"], 1);
  auto r = cmd({{"cmd", "mQueue"}, {"ids", {"m000000000009", "k000000000001"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "nothing to add");
}

TEST_F(MusicTest, QueueWithPlayStartsTheHeadOfTheQueueOnAnEmptyOrEndedDeck) {
  setMusic([&](MusicState& m) { m.queue = {tracks[0]}; });
  // The new track goes to the end and the head is started, so tracks[0] plays although tracks[1]
  // was asked for.
  ASSERT_TRUE(cmd({{"cmd", "mQueue"}, {"ids", {tracks[1]}}, {"mode", "play"}}));
  EXPECT_EQ(now()["id"], tracks[0]);
  EXPECT_EQ(queue(), std::vector<std::string>{tracks[1]});

  // A report that the track ended hands the start of the follower to background work, which the
  // test carries out with runBackground; that returns the number of jobs run.
  musicReport(1, "ended", 180, 180);
  runBackground();  // the end already started the follower
  EXPECT_EQ(now()["id"], tracks[1]);
  musicReport(2, "ended", 180, 180);
  ASSERT_EQ(runBackground(), 1u);  // nothing more: the deck stays at "ended"
  EXPECT_EQ(now()["state"], "ended");
  ASSERT_TRUE(cmd({{"cmd", "mQueue"}, {"ids", {tracks[2]}}, {"mode", "play"}}));
  EXPECT_EQ(now()["id"], tracks[2]);
  // The start that found nothing took no token, so this one is 3, and an ended deck is treated
  // like an empty one.
  EXPECT_EQ(now()["token"], 3);
}

TEST_F(MusicTest, MoveAndRemoveActOnlyWhenThePositionStillHoldsTheId) {
  auto abc = std::vector<std::string>{tracks[0], tracks[1], tracks[2]};
  struct Case {
    const char* cmdName;
    int idAt;  // which track the command names
    int from;
    int to;
    std::vector<int> want;
  };
  // mMove reads from as the position and to as the target, held to the queue: 9 means the end and
  // -3 the front. mRemove takes its position from to, so {1, 0, 1} removes track 1 at position 1,
  // while position 2 holds another id and nothing is removed.
  const Case cases[] = {
      {"mMove", 1, 1, 0, {1, 0, 2}},   {"mMove", 0, 0, 9, {1, 2, 0}},
      {"mMove", 2, 2, -3, {2, 0, 1}},  {"mMove", 0, 1, 0, {0, 1, 2}},  // stale: position 1 holds another id
      {"mMove", 0, 7, 0, {0, 1, 2}},   {"mRemove", 1, 0, 1, {0, 2}},
      {"mRemove", 1, 0, 2, {0, 1, 2}}, {"mRemove", 1, 0, -1, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    setMusic([&](MusicState& m) { m.queue = abc; });
    // A stale position is not an error: the command succeeds and the queue stays as it was.
    ASSERT_TRUE(cmd({{"cmd", c.cmdName}, {"id", tracks[size_t(c.idAt)]}, {"from", c.from}, {"to", c.to}}));
    std::vector<std::string> want;
    for (int i : c.want) want.push_back(tracks[size_t(i)]);
    EXPECT_EQ(queue(), want) << c.cmdName << " " << c.idAt << " " << c.from << " " << c.to;
  }
  ASSERT_TRUE(cmd({{"cmd", "mClear"}}));
  EXPECT_TRUE(queue().empty());
  EXPECT_TRUE(toJson(state())["music"]["queue"].is_array());
}

TEST_F(MusicTest, NowPlaylistAndTheirErrors) {
  EXPECT_EQ(cmd({{"cmd", "mNow"}, {"id", "m000000000009"}}).error().text, "that track isn't in the music library");
  EXPECT_EQ(cmd({{"cmd", "mPlaylist"}, {"id", "p000000000009"}}).error().text,
            "that playlist isn't in the music library");
  EXPECT_TRUE(now().is_null());

  // "add" copies the tracks into the queue, and neither starts one nor makes this the current
  // playlist.
  ASSERT_TRUE(cmd({{"cmd", "mPlaylist"}, {"id", playlistId}, {"mode", "add"}}));
  EXPECT_EQ(queue(), tracks);
  EXPECT_TRUE(now().is_null());
  EXPECT_TRUE(state().music.playlist.empty());
  ASSERT_TRUE(cmd({{"cmd", "mClear"}}));

  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[4]}}));
  EXPECT_EQ(state().music.last, tracks[4]);
  musicReport(1, "playing", 3, 200);
  // With a track playing, the playlist waits for the queue to run out...
  ASSERT_TRUE(cmd({{"cmd", "mPlaylist"}, {"id", playlistId}}));
  EXPECT_EQ(now()["token"], 1);
  EXPECT_EQ(state().music.playlist, playlistId);
  EXPECT_TRUE(state().music.last.empty());
  // ...unless it is asked for now; the cleared Last starts it from the top.
  ASSERT_TRUE(cmd({{"cmd", "mPlaylist"}, {"id", playlistId}, {"mode", "now"}}));
  EXPECT_EQ(now()["id"], tracks[0]);
}

TEST_F(MusicTest, StartingSendsLoadOrXfadeWithTheMusicLevel) {
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
  // named takes the messages out as it reads them, so the later check sees only the second start.
  auto m = tv.named("music");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], Json({{"op", "load"},
                        {"token", 1},
                        {"media", "/media/" + tracks[0]},
                        {"kind", "audio"},
                        {"title", "One"},
                        {"artist", "Abba"},
                        {"vol", 80},
                        {"play", true},
                        {"fade", 1.5}}));
  // The deck stays at "loading" until the TV reports otherwise; want already says that music
  // should play.
  EXPECT_EQ(now()["state"], "loading");
  EXPECT_EQ(engine->view()["music"]["media"], "/media/" + tracks[0]);
  EXPECT_EQ(engine->view()["music"]["want"], true);

  // A start over a playing track mixes into it.
  musicReport(1, "playing", 10, 200);
  // The report above makes this start an xfade, 5 s long. On an empty deck, as before, it is a
  // load.
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[1]}}));
  m = tv.named("music");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["op"], "xfade");
  EXPECT_EQ(m[0]["token"], 2);
  EXPECT_EQ(m[0]["secs"], 5);
  EXPECT_EQ(m[0]["vol"], 80);
  EXPECT_FALSE(m[0].contains("play"));
}

TEST_F(MusicTest, TransportMessages) {
  Events tv(hub, "tv");
  ASSERT_TRUE(cmd({{"cmd", "mSeek"}, {"pos", 12.5}}));  // nothing on the deck: nothing sent
  ASSERT_TRUE(cmd({{"cmd", "mPause"}}));
  EXPECT_TRUE(tv.named("music").empty());

  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
  musicReport(1, "playing", 10, 200);
  tv.drain();
  ASSERT_TRUE(cmd({{"cmd", "mPause"}}));
  EXPECT_EQ(engine->view()["music"]["want"], false);
  ASSERT_TRUE(cmd({{"cmd", "mPlay"}}));
  EXPECT_EQ(engine->view()["music"]["want"], true);
  ASSERT_TRUE(cmd({{"cmd", "mSeek"}, {"pos", 12.5}}));
  auto m = tv.named("music");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], Json({{"op", "pause"}, {"token", 1}, {"fade", 1.5}}));
  EXPECT_EQ(m[1], Json({{"op", "resume"}, {"token", 1}, {"fade", 1.5}}));
  EXPECT_EQ(m[2], Json({{"op", "seek"}, {"token", 1}, {"at", 12.5}}));

  // Relative seeks add up within a second and stop a second before the end.
  musicReport(1, "playing", 10, 18);
  // From 10, 5 more gives 15. The second seek counts from there, not from the last report: 20 is
  // past the limit of 18 - 1, so 17 is sent.
  deck->seekBy(5);
  deck->seekBy(5);
  clock.advance(std::chrono::seconds(2));
  // Going back 20 s falls below zero from either 10 or 17, so it is held to 0.
  deck->seekBy(-20);
  m = tv.named("music");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0]["at"], 15.0);
  EXPECT_EQ(m[1]["at"], 17.0);
  EXPECT_EQ(m[2]["at"], 0.0);

  // Play after the end starts the next track.
  setMusic([&](MusicState& ms) { ms.queue = {tracks[3]}; });
  ASSERT_TRUE(cmd({{"cmd", "mPause"}}));
  musicReport(1, "ended", 18, 18);  // not wanted: nothing follows
  EXPECT_EQ(runBackground(), 0u);
  ASSERT_TRUE(cmd({{"cmd", "mPlay"}}));
  EXPECT_EQ(now()["id"], tracks[3]);
}

TEST_F(MusicTest, UnknownMusicNamesAreRefused) {
  EXPECT_EQ(cmd({{"cmd", "mFoo"}}).error().text, "unknown request \"mFoo\"");
}

TEST_F(MusicTest, AutoMixNearTheEndStartsTheFollowerOnceAndTheOldEndIsIgnored) {
  setMusic([&](MusicState& m) { m.queue = {tracks[1], tracks[2]}; });
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
  Events tv(hub, "tv"), control(hub, "control");
  musicReport(1, "playing", 230, 240);
  EXPECT_EQ(runBackground(), 0u);
  EXPECT_EQ(control.named("mpos").size(), 0u);  // "playing" is a change: a view, not a position
  musicReport(1, "playing", 231, 240);
  auto pos = control.named("mpos");
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0], Json({{"token", 1}, {"pos", 231.0}, {"dur", 240.0}}));

  // Now 4 s are left, within the 5 s of the mix, and the follower is started while the first track
  // still plays. From here the deck holds token 2.
  musicReport(1, "playing", 236, 240);
  ASSERT_EQ(runBackground(), 1u);
  musicReport(1, "playing", 236.5, 240);  // already mixed: no second follower
  EXPECT_EQ(runBackground(), 0u);
  auto m = tv.named("music");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["op"], "xfade");
  EXPECT_EQ(m[0]["token"], 2);
  EXPECT_EQ(m[0]["secs"], 5);
  EXPECT_EQ(now()["id"], tracks[1]);

  // The first track reaches its end after the mix. Taken as the end of the current track, this
  // would skip tracks[1] and use up the queue.
  musicReport(1, "ended", 240, 240);
  EXPECT_EQ(runBackground(), 0u);
  EXPECT_EQ(now()["token"], 2);
  EXPECT_EQ(now()["state"], "loading");
  EXPECT_EQ(queue(), std::vector<std::string>{tracks[2]});
}

TEST_F(MusicTest, WhenTheFollowerIsDue) {
  struct Case {
    const char* what;
    int xfade;
    bool autoMix;
    std::string state;
    double pos, dur;
    bool due;
    const char* op;
    int secs;
  };
  // The mix is due when no more than xfade seconds are left: 234.9 of 240 leaves 5.1 and is too
  // early. An xfade of 0 counts as 1, so 239 is due and 238.5 is not. At "ended" there is nothing
  // left to mix with, so the follower comes as a plain load.
  const Case cases[] = {
      {"a 15 s track never mixes", 5, true, "playing", 14.5, 15, false, "", 0},
      {"a 15 s track is followed at its end", 5, true, "ended", 15, 15, true, "load", 0},
      {"more than xfade left", 5, true, "playing", 234.9, 240, false, "", 0},
      {"auto mix off", 5, false, "playing", 239, 240, false, "", 0},
      {"auto mix off: followed at the end", 5, false, "ended", 240, 240, true, "load", 0},
      {"xfade 0 mixes a second before the end", 0, true, "playing", 239, 240, true, "xfade", 1},
      {"xfade 0: not at 1.5 s left", 0, true, "playing", 238.5, 240, false, "", 0},
      {"a paused track near its end", 5, true, "paused", 239, 240, false, "", 0},
  };
  for (const auto& c : cases) {
    settings({{"xfade", c.xfade}, {"autoMix", c.autoMix}});
    setMusic([&](MusicState& m) { m.queue = {tracks[1]}; });
    ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
    // The deck carries over from case to case, so the token keeps rising and is read afresh.
    int token = now()["token"];
    musicReport(token, "playing", 1, c.dur);
    // Listening starts after the first track's own start, so only the follower can show up.
    Events tv(hub, "tv");
    musicReport(token, c.state, c.pos, c.dur);
    EXPECT_EQ(runBackground(), c.due ? 1u : 0u) << c.what;
    auto m = tv.named("music");
    if (c.due) {
      ASSERT_EQ(m.size(), 1u) << c.what;
      EXPECT_EQ(m[0]["op"], c.op) << c.what;
      if (c.secs) {
        EXPECT_EQ(m[0]["secs"], c.secs) << c.what;
      }
    } else {
      EXPECT_TRUE(m.empty()) << c.what;
    }
  }
}

TEST_F(MusicTest, ATrackThatErrorsIsFollowedAtOnceWithOneProblem) {
  setMusic([&](MusicState& m) { m.queue = {tracks[1]}; });
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
  // The same state may be reported again; the repeat must add neither a second problem nor a
  // second start.
  musicReport(1, "error", 0, 0, "the track could not be decoded");
  musicReport(1, "error", 0, 0, "the track could not be decoded");
  EXPECT_EQ(problems("music"), std::vector<std::string>{"Abba - One would not play: the track could not be decoded"});
  EXPECT_EQ(engine->view()["problems"]["count"], 1);
  ASSERT_EQ(runBackground(), 1u);
  EXPECT_EQ(now()["id"], tracks[1]);
  EXPECT_EQ(now()["token"], 2);

  // Nothing more to play after an error: the view still says why.
  musicReport(2, "error", 0, 0, "no sound");
  // The job runs but finds no track, and the deck keeps the failed one with its state and text.
  ASSERT_EQ(runBackground(), 1u);
  EXPECT_EQ(now()["state"], "error");
  EXPECT_EQ(now()["err"], "no sound");
}

TEST_F(MusicTest, ReportsOfAnEarlierTokenOrOutOfBoundsAreIgnored) {
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[1]}}));
  // Token 1 belongs to the track that was replaced, so its position must not be shown for the new
  // one.
  musicReport(1, "playing", 50, 200);
  EXPECT_EQ(now()["state"], "loading");
  EXPECT_EQ(now()["pos"], 0.0);

  // Plain text, an array, a token that is text, an unknown state and a token too large for an int:
  // each makes the music part ignored, while the report around it still decodes.
  for (Json bad : {Json("playing"), Json::array(), Json({{"token", "2"}, {"state", "playing"}}),
                   Json({{"token", 2}, {"state", "dancing"}}), Json({{"token", 1e30}, {"state", "playing"}})}) {
    engine->Report(*decode<TvReport>(Json{{"token", 0}, {"state", "idle"}, {"music", bad}}));
    EXPECT_EQ(now()["state"], "loading") << bad;
  }
  // Numbers are held to sane ranges, texts to a line.
  engine->Report(*decode<TvReport>(Json{
      {"music", {{"token", 2}, {"state", "playing"}, {"pos", -4}, {"dur", 1e300}, {"err", std::string(5000, 'x')}}}}));
  // -4 is raised to 0 and 1e300 cut to 86400, a day in seconds.
  EXPECT_EQ(now()["pos"], 0.0);
  EXPECT_EQ(now()["dur"], 86400.0);
  EXPECT_LE(now()["err"].get<std::string>().size(), 300u);
}

TEST_F(MusicTest, ATrackStuckLoadingIsSkippedAfterThirtySeconds) {
  setMusic([&](MusicState& m) { m.queue = {tracks[1]}; });
  // Without the watch, moving the clock would not lead to a check for stuck tracks.
  deck->startWatch();
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
  // Exactly 30 s is not too long yet. The skip comes in the 4 s after that, and without
  // runBackground.
  clock.advance(std::chrono::seconds(30));
  EXPECT_EQ(now()["token"], 1);
  EXPECT_TRUE(problems("music").empty());
  clock.advance(std::chrono::seconds(4));
  EXPECT_EQ(problems("music"), std::vector<std::string>{"Abba - One didn't start within 30 s - next track"});
  EXPECT_EQ(now()["id"], tracks[1]);

  // A track that reports progress, or music that is not wanted, is left alone.
  musicReport(2, "playing", 1, 200);
  clock.advance(std::chrono::seconds(40));
  ASSERT_TRUE(cmd({{"cmd", "mPause"}}));
  musicReport(2, "loading", 1, 200);
  clock.advance(std::chrono::seconds(40));
  EXPECT_EQ(now()["token"], 2);
  EXPECT_EQ(problems("music").size(), 1u);
}

TEST_F(MusicTest, AReopenedTVPageGetsTheMixThenTheTrackWhereItWas) {
  ASSERT_TRUE(cmd({{"cmd", "mNow"}, {"id", tracks[0]}}));
  musicReport(1, "playing", 42.5, 200);
  std::vector<std::pair<std::string, Json>> hello;
  // The page gets its messages through the function passed in. The mix precedes the track, so the
  // levels are known before the track is loaded.
  engine->TVHello("tv2", [&](std::string_view name, const Json& data) { hello.emplace_back(name, data); });
  ASSERT_EQ(hello.size(), 3u);
  EXPECT_EQ(hello[0].first, "screen");
  EXPECT_EQ(hello[1].first, "mix");
  EXPECT_EQ(hello[1].second, Json({{"k", 0.0}, {"m", 0.8}, {"p", 1.0}, {"b", 0}}));
  EXPECT_EQ(hello[2].first, "music");
  // The load differs from that of a new start: it keeps token 1, so reports from the page still
  // match, and "at" carries the last reported position.
  EXPECT_EQ(hello[2].second, Json({{"op", "load"},
                                   {"token", 1},
                                   {"media", "/media/" + tracks[0]},
                                   {"kind", "audio"},
                                   {"title", "One"},
                                   {"artist", "Abba"},
                                   {"vol", 80},
                                   {"play", true},
                                   {"fade", 1.0},
                                   {"at", 42.5}}));

  // A paused track comes back paused.
  musicReport(1, "paused", 43, 200);
  hello.clear();
  engine->TVHello("tv2", [&](std::string_view name, const Json& data) { hello.emplace_back(name, data); });
  EXPECT_EQ(hello.at(2).second["play"], false);
}

TEST_F(MusicTest, NoTrackNoMusicHello) {
  std::vector<std::string> hello;
  engine->TVHello("tv1", [&](std::string_view name, const Json&) { hello.emplace_back(name); });
  EXPECT_EQ(hello, (std::vector<std::string>{"screen", "mix"}));
}

}  // namespace
