#pragma once
// The engine with the mixer and the music deck joined, on a fake clock, over
// a music folder of tiny tracks. The "next track" tasks that reports start
// are kept, not run, until a test runs them (or run at once, for tests of
// many threads); KaraFun's volume goes to a recorder.
#include <fstream>
#include <mutex>

#include "../engine/engine_fixture.hpp"
#include "music/deck.hpp"
#include "music/mixer.hpp"
#include "shell/problems.hpp"

namespace velmora::testing {

struct MusicTest : EngineTest {
  std::unique_ptr<Mixer> mixer;
  std::unique_ptr<MusicDeck> deck;
  std::vector<std::pair<std::string, std::function<void()>>> background;
  bool runAtOnce = false;  // run the next-track tasks on the reporting thread instead
  std::mutex kfMu;         // the hook is called from any thread
  std::vector<double> kfVolumes;
  std::vector<std::string> tracks;  // the music folder's ids, in playlist order
  std::string playlistId;

  void join() override {
    mixer = std::make_unique<Mixer>(*engine, *store, hub, clock);
    deck = std::make_unique<MusicDeck>(*engine, *store, *lib, hub, clock, *mixer,
                                       [this](std::string name, std::function<void()> task) {
                                         if (runAtOnce) return task();
                                         background.emplace_back(std::move(name), std::move(task));
                                       });
    mixer->attach(*deck);
    mixer->kfSetVolume = [this](double v) {
      std::lock_guard lock(kfMu);
      kfVolumes.push_back(v);
    };
    ASSERT_TRUE(engine->join(mixer->subsystem()));
    ASSERT_TRUE(engine->join(deck->subsystem()));
  }
  void SetUp() override {
    EngineTest::SetUp();
    std::string music = dir + "/music";
    std::filesystem::create_directories(music);
    for (const char* name : {"Abba - One", "Blur - Two", "Cher - Three", "Dido - Four", "Enya - Five", "Faith - Six"})
      std::ofstream(music + "/" + name + ".mp3") << "ID3";
    lib->Scan({}, {music});
    for (const auto& p : lib->Playlists())
      if (p.name == "music") playlistId = p.id;
    ASSERT_FALSE(playlistId.empty());
    tracks = lib->Playlist(playlistId)->items;
    ASSERT_EQ(tracks.size(), 6u);
    clearProblems();
  }
  void TearDown() override {
    // The subsystems take the engine's lock as they go.
    deck.reset();
    mixer.reset();
    EngineTest::TearDown();
  }

  std::string titleOf(const std::string& id) { return lib->Get(id)->title; }
  Json now() { return engine->view()["music"]["now"]; }
  std::vector<std::string> queue() { return state().music.queue; }
  void setMusic(const std::function<void(MusicState&)>& change) {
    ASSERT_TRUE(store->Update([&](State& st) -> Result<> {
      change(st.music);
      return {};
    }));
  }
  void settings(Json s) { ASSERT_TRUE(cmd({{"cmd", "settings"}, {"settings", s}})); }
  // A report of the TV page's music player (the karaoke deck idle).
  void musicReport(int token, const std::string& state, double pos = 0, double dur = 0, const std::string& err = "") {
    Json r = {{"token", 0},
              {"state", "idle"},
              {"music", {{"token", token}, {"state", state}, {"pos", pos}, {"dur", dur}, {"err", err}}}};
    engine->Report(*decode<TvReport>(r));
  }
  // Runs the next-track tasks that reports have started; answers how many.
  size_t runBackground() {
    auto tasks = std::move(background);
    background.clear();
    for (auto& [name, task] : tasks) {
      EXPECT_EQ(name, "the next track");
      task();
    }
    return tasks.size();
  }
  double xf() { return engine->view()["mix"]["xf"]; }
  // The problems of one area, their texts.
  std::vector<std::string> problems(const std::string& area) {
    std::vector<std::string> out;
    for (const auto& p : problemList())
      if (p.area == area) out.push_back(p.msg);
    return out;
  }
};

}  // namespace velmora::testing
