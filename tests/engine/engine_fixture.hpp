/*
 * Each test gets its own store, library, hub, fake clock and engine, built in SetUp and taken down
 * in TearDown. A test sends JSON through cmd, which parses it and runs it on the engine, and then
 * reads the outcome from store snapshots. The store's change callback makes the engine push, and
 * an Events object subscribed to the hub collects what was sent. Subscribe before the change under
 * test.
 */
#pragma once
// An engine on a real store in a temporary folder, with a recorder of the
// events it sends to the pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "shell/hub.hpp"

namespace velmora::testing {

struct Events {
  Hub& hub;
  std::shared_ptr<EventQueue> q;
  Events(Hub& h, const std::string& label) : hub(h), q(h.subscribe(label)) {}
  ~Events() { hub.unsubscribe(q); }
  // Every event waiting now, as {name, payload}.
  std::vector<std::pair<std::string, Json>> drain() {
    // A frame is "event: NAME", a newline, "data: JSON" and two newlines. Both prefixes take 7
    // characters, the second counting the newline before it. For "view" with payload {}, nl is 11
    // and the size 22, so the payload starts at 18 and is 22 - 11 - 9 = 2 long.
    std::vector<std::pair<std::string, Json>> out;
    while (auto e = q->take(std::chrono::steady_clock::now())) {
      const std::string& s = **e;
      auto nl = s.find('\n');
      std::string name = s.substr(7, nl - 7);
      auto data = s.substr(nl + 7, s.size() - nl - 9);
      out.emplace_back(name, parseJson(data).value_or(Json()));
    }
    return out;
  }
  // Empties the whole queue, so events with other names are lost and a second call sees only later
  // ones.
  std::vector<Json> named(const std::string& name) {
    std::vector<Json> out;
    for (auto& [n, j] : drain())
      if (n == name) out.push_back(j);
    return out;
  }
};

struct EngineTest : ::testing::Test {
  std::string dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<Library> lib;
  Hub hub;
  FakeClock clock;
  std::unique_ptr<Engine> engine;

  void SetUp() override {
    dir = (std::filesystem::temp_directory_path() /
           ("velmora-engine-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand())))
              .string();
    std::filesystem::create_directories(dir);
    store = Store::open(dir + "/tarnwick-state.json");
    lib = std::make_unique<Library>();
    engine = std::make_unique<Engine>(*store, *lib, hub, clock, 350);
    join();
    engine->seal();
    store->setOnChange([this] { engine->push(); });
  }
  void TearDown() override {
    // The engine was built on the store, so it goes first; the folder goes once the store opened
    // in it is gone.
    engine.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }

  // Before the seal: a test's own subsystems join here.
  virtual void join() {}

  Result<> cmd(Json body) {
    auto c = engine->Parse(body);
    // A body that fails to parse fails the test itself, so the refusals that tests expect must
    // come from Do.
    EXPECT_TRUE(c) << body;
    if (!c) return std::unexpected(c.error());
    return engine->Do(*c);
  }
  State state() { return store->Snapshot(); }
  Venue venue() {
    auto st = state();
    return st.venues.at(size_t(st.active));
  }
  std::string addSinger(const std::string& name) {
    EXPECT_TRUE(cmd({{"cmd", "addSinger"}, {"name", name}}));
    return venue().singers.back().id;
  }
  std::string addSong(const std::string& singerId, Json song) {
    EXPECT_TRUE(cmd({{"cmd", "addSong"}, {"singerId", singerId}, {"song", song}}));
    for (const auto& s : venue().singers)
      if (s.id == singerId) return s.songs.back().id;
    return "";
  }
};

}  // namespace velmora::testing
