// The music deck through the real program, the way the TV page drives it:
// commands on the control server, "music" and "mix" events on the TV
// server's stream, reports posted to /report.
#include <gtest/gtest.h>

#include <fstream>

#include "../app/process_util.hpp"
#include "base/json.hpp"

using namespace velmora;
using velmora::testing::patienceMs;
using velmora::testing::TempDir;
using velmora::testing::TvClient;
using velmora::testing::Velmora;

namespace {

struct MusicProgram : ::testing::Test {
  TempDir dir{"music"};
  std::unique_ptr<Velmora> v;
  std::map<std::string, std::string> ids;  // title → library id

  void SetUp() override {
    std::filesystem::create_directories(dir + "/music");
    for (const char* name : {"Abba - One", "Blur - Two", "Cher - Three"})
      std::ofstream(dir + "/music/" + name + ".mp3") << "ID3";
    v = std::make_unique<Velmora>(dir + "/data");
    ASSERT_TRUE(v->waitReady());
    ASSERT_EQ(cmd({{"cmd", "settings"}, {"settings", {{"musicDirs", {dir + "/music"}}}}}), Json({{"ok", true}}));
    ASSERT_TRUE(v->client().Post("/api/rescan"));
    // The scan runs in the background: wait until it has all three.
    for (int i = 0; i < patienceMs / 20 && ids.size() < 3; ++i) {
      for (const char* title : {"one", "two", "three"})
        if (auto r = v->client().Get(std::string("/api/search?which=music&q=") + title); r && r->status == 200)
          if (auto j = parseJson(r->body); j && j->is_array() && j->size() == 1) ids[(*j)[0]["title"]] = (*j)[0]["id"];
      if (ids.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ids.size(), 3u);
  }
  Json cmd(Json body) {
    auto r = v->client().Post("/api/cmd", jsonText(body), "application/json");
    return r ? parseJson(r->body).value_or(Json()) : Json();
  }
  // The control screen's view as a newly opened control page gets it.
  Json view() {
    Json out;
    std::string buffer;
    v->client().Get("/events", [&](const char* data, size_t n) {
      buffer.append(data, n);
      for (size_t end; (end = buffer.find("\n\n")) != std::string::npos; buffer.erase(0, end + 2)) {
        std::string block = buffer.substr(0, end);
        if (!block.starts_with("event: view\n")) continue;
        out = parseJson(block.substr(block.find('\n') + 7)).value_or(Json());
        return false;
      }
      return true;
    });
    return out;
  }
  void musicReport(TvClient& tv, int token, const std::string& state, double pos, double dur,
                   const std::string& err = "") {
    tv.post({{"token", 0},
             {"state", "idle"},
             {"music", {{"token", token}, {"state", state}, {"pos", pos}, {"dur", dur}, {"err", err}}}});
  }
};

TEST_F(MusicProgram, AMusicNightOnTheTVLine) {
  TvClient tv(*v, "tv1");
  ASSERT_TRUE(tv.next("screen"));
  ASSERT_TRUE(tv.next("mix"));

  ASSERT_EQ(cmd({{"cmd", "mQueue"}, {"ids", {ids["Two"], ids["Three"]}}}), Json({{"ok", true}}));
  ASSERT_EQ(cmd({{"cmd", "mNow"}, {"id", ids["One"]}}), Json({{"ok", true}}));
  auto load = tv.next("music");
  ASSERT_TRUE(load);
  EXPECT_EQ(*load, Json({{"op", "load"},
                         {"token", 1},
                         {"media", "/media/" + ids["One"]},
                         {"kind", "audio"},
                         {"title", "One"},
                         {"artist", "Abba"},
                         {"vol", 80},
                         {"play", true},
                         {"fade", 1.5}}));
  auto music = view()["music"];
  EXPECT_EQ(music["now"]["id"], ids["One"]);
  EXPECT_EQ(music["now"]["state"], "loading");
  EXPECT_EQ(music["queueLen"], 2);
  // The page fetches the track it was handed.
  auto media = v->tvClient().Get("/media/" + ids["One"]);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->status, 200);

  // Near the end, with the automatic mix on by default, the next track is
  // mixed in.
  musicReport(tv, 1, "playing", 236, 240);
  auto mix = tv.next("music");
  ASSERT_TRUE(mix);
  EXPECT_EQ((*mix)["op"], "xfade");
  EXPECT_EQ((*mix)["token"], 2);
  EXPECT_EQ((*mix)["secs"], 5);
  EXPECT_EQ((*mix)["title"], "Two");

  // The old track's end comes late and changes nothing.
  musicReport(tv, 1, "ended", 240, 240);
  music = view()["music"];
  EXPECT_EQ(music["now"]["token"], 2);
  EXPECT_EQ(music["now"]["state"], "loading");

  // The new one will not play: one problem, and the next track at once.
  musicReport(tv, 2, "error", 0, 0, "the track could not be decoded");
  musicReport(tv, 2, "error", 0, 0, "the track could not be decoded");
  auto next = tv.next("music");
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["op"], "load");
  EXPECT_EQ((*next)["token"], 3);
  EXPECT_EQ((*next)["title"], "Three");
  auto v1 = view();
  EXPECT_EQ(v1["problems"]["count"], 1);
  EXPECT_EQ(v1["problems"]["last"], "Blur - Two would not play: the track could not be decoded");
  EXPECT_EQ(v1["music"]["now"]["token"], 3);

  musicReport(tv, 3, "playing", 12.5, 200);
  musicReport(tv, 2, "playing", 99, 200);  // an earlier token: ignored
  EXPECT_EQ(view()["music"]["now"]["pos"], 12.5);

  // A reopened TV page hears the levels, then the track where it was.
  TvClient again(*v, "tv2");
  ASSERT_TRUE(again.next("screen"));
  auto levels = again.next("mix");
  ASSERT_TRUE(levels);
  EXPECT_EQ(*levels, Json({{"k", 0.0}, {"m", 0.8}, {"p", 1.0}, {"b", 0}}));
  auto resume = again.next("music");
  ASSERT_TRUE(resume);
  EXPECT_EQ((*resume)["op"], "load");
  EXPECT_EQ((*resume)["token"], 3);
  EXPECT_EQ((*resume)["at"], 12.5);
  EXPECT_EQ((*resume)["play"], true);
  EXPECT_EQ((*resume)["fade"], 1.0);

  EXPECT_NE(v->log().find("music: Abba - One\n"), std::string::npos);
  EXPECT_NE(v->log().find("music: Blur - Two (mixed in)"), std::string::npos);
}

// Linux has no per-application mixer: once the mixer has a level for
// KaraFun, the control screen says so.
TEST_F(MusicProgram, KaraFunsVolumeIsHonestlyNotAvailableOnLinux) {
  ASSERT_EQ(cmd({{"cmd", "level"}, {"mode", "k"}, {"to", 70}}), Json({{"ok", true}}));
  Json kfVol;
  for (int i = 0; i < patienceMs / 20; ++i) {
    kfVol = view()["mix"]["kfVol"];
    if (kfVol != "") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(kfVol, "not available (no session manager)");
  EXPECT_NE(v->log().find("karafun volume: not available (no session manager) (0 sound sessions)\n"),
            std::string::npos);
}

}  // namespace
