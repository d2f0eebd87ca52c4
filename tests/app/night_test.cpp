// A karaoke night through the real program: commands on the control server,
// and a scripted TV page that follows the deck messages on the TV server's
// /events and answers with /report, as the page in the browser does.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.hpp"
#include "process_util.hpp"

using namespace velmora;
using velmora::testing::patienceMs;
using velmora::testing::TempDir;
using velmora::testing::tempDir;
using velmora::testing::TvClient;
using velmora::testing::Velmora;

namespace {

struct Night : ::testing::Test {
  TempDir dir{"night"};
  std::unique_ptr<Velmora> v;
  void SetUp() override {
    std::filesystem::create_directories(dir + "/songs");
    for (const char* name : {"Adele - Hello", "Abba - Waterloo"}) {
      std::ofstream(dir + "/songs/" + name + ".mp3") << "ID3";
      std::ofstream(dir + "/songs/" + name + ".cdg") << std::string(96, '\0');
    }
    v = std::make_unique<Velmora>(dir + "/data");
    ASSERT_TRUE(v->waitReady());
  }
  void TearDown() override { v.reset(); }
  Json cmd(Json body) {
    auto r = v->client().Post("/api/cmd", jsonText(body), "application/json");
    return r ? parseJson(r->body).value_or(Json()) : Json();
  }
  std::string find(const std::string& q) {
    for (int i = 0; i < patienceMs / 20; ++i) {
      auto r = v->client().Get("/api/search?q=" + q);
      if (r && r->status == 200)
        if (auto j = parseJson(r->body); j && j->is_array() && !j->empty()) return (*j)[0]["id"];
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
};

TEST_F(Night, ASongFromLoadToTheNextSingerBackToBack) {
  ASSERT_EQ(cmd({{"cmd", "settings"},
                 {"settings",
                  {{"karaokeDirs", {dir + "/songs"}},
                   {"autoNext", true},
                   {"autoPlay", true},
                   {"autoNextSecs", 1},
                   {"autoPlaySecs", 1}}}}),
            Json({{"ok", true}}));
  v->client().Get("/api/rescan");
  std::string hello = find("hello"), waterloo = find("waterloo");
  ASSERT_FALSE(hello.empty());
  ASSERT_FALSE(waterloo.empty());

  cmd({{"cmd", "addSinger"}, {"name", "Ann"}});
  cmd({{"cmd", "addSinger"}, {"name", "Bob"}});
  v->client().Post("/api/quit", "", "application/json");  // saves, so the ids can be read back
  ASSERT_EQ(v->waitExit(), 0);
  auto st = *parseJson(velmora::testing::readAll(dir + "/data/tarnwick-state.json"));
  std::string ann = st["venues"][0]["singers"][0]["id"], bob = st["venues"][0]["singers"][1]["id"];
  v = std::make_unique<Velmora>(dir + "/data");
  ASSERT_TRUE(v->waitReady());
  ASSERT_FALSE(find("hello").empty());
  cmd({{"cmd", "addSong"},
       {"singerId", ann},
       {"song", {{"src", "file"}, {"title", "Hello"}, {"artist", "Adele"}, {"libId", hello}}}});
  cmd({{"cmd", "addSong"},
       {"singerId", bob},
       {"song", {{"src", "file"}, {"title", "Waterloo"}, {"artist", "Abba"}, {"libId", waterloo}}}});

  TvClient tv(*v, "tv1");
  ASSERT_TRUE(tv.next("screen"));
  ASSERT_EQ(cmd({{"cmd", "play"}}), Json({{"ok", true}}));
  auto load = tv.next("deck");
  ASSERT_TRUE(load);
  EXPECT_EQ((*load)["op"], "load");
  EXPECT_EQ((*load)["token"], 1);
  EXPECT_EQ((*load)["media"]["cdg"], "/media/" + hello + "?part=cdg");
  // A page whose hello is still going out when the song loads is handed the
  // song by the hello as well; the same load twice is harmless to a page.
  auto play1 = tv.next("deck");
  if (play1 && (*play1)["op"] == "load" && (*play1)["token"] == 1) play1 = tv.next("deck");
  EXPECT_EQ(play1.value_or(Json())["op"], "play");

  // The page fetches the media it was handed.
  auto audio = v->tvClient().Get("/media/" + hello + "?part=audio");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->status, 200);
  EXPECT_EQ(audio->body, "ID3");

  tv.report(1, "loading", 0);
  tv.report(1, "ready", 0);
  tv.report(1, "playing", 0.5);
  tv.report(1, "playing", 1.0);
  tv.report(1, "ended", 200);
  // Back to back: after 1 s the turn ends, Bob's song loads, and 1 s later it plays.
  auto unload = tv.next("deck");
  ASSERT_TRUE(unload);
  EXPECT_EQ(*unload, Json({{"op", "unload"}, {"token", 1}}));
  auto next = tv.next("deck");
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["op"], "load");
  EXPECT_EQ((*next)["singer"], "Bob");
  EXPECT_EQ((*next)["token"], 2);
  auto play = tv.next("deck");
  ASSERT_TRUE(play);
  EXPECT_EQ(*play, Json({{"op", "play"}, {"token", 2}}));
  tv.report(2, "playing", 3.5);

  // A second TV page takes over: the first is retired, the second picks up the song.
  TvClient second(*v, "tv2");
  auto retire = tv.next("retire");
  ASSERT_TRUE(retire);
  EXPECT_EQ((*retire)["keep"], "tv2");
  auto resume = second.next("deck");
  ASSERT_TRUE(resume);
  EXPECT_EQ((*resume)["op"], "load");
  EXPECT_EQ((*resume)["play"], true);
  EXPECT_EQ((*resume)["at"], 3.5);
  EXPECT_NE(v->log().find("show: Ann finished Hello."), std::string::npos);
  EXPECT_NE(v->log().find("show: Ann done"), std::string::npos);
  EXPECT_NE(v->log().find("tv: back - Waterloo picks up at 4 s"), std::string::npos);
}

}  // namespace
