#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/ids.hpp"
#include "fixture.hpp"
#include "show/store.hpp"

using namespace velmora;
using namespace velmora::testing;
using namespace std::chrono_literals;

namespace {

// Counts the saves that land: each one is a rename onto the state file.
class WriteCounter {
 public:
  WriteCounter(const fs::path& dir, std::string name) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(name) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~WriteCounter() { ::close(fd_); }
  // Waits until no save has landed for `quiet` (and at most 5 s in all).
  int settle(std::chrono::milliseconds quiet = 500ms) {
    auto end = std::chrono::steady_clock::now() + 5s;
    pollfd p{fd_, POLLIN, 0};
    while (std::chrono::steady_clock::now() < end && ::poll(&p, 1, int(quiet.count())) > 0) {
      alignas(inotify_event) char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        if (e->len && name_ == e->name) ++count_;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  std::string name_;
  int count_ = 0;
};

Result<> rename(State& st, std::string name) {
  st.venues.at(0).name = std::move(name);
  return {};
}

struct StoreTest : DataFolder {
  std::string bak() const { return statePath + ".bak"; }
  // A whole state as this program writes it, every one-time step done.
  std::string goodText(const std::string& venue) {
    State st = defaultState();
    st.venues[0].name = venue;
    st.venues[0].singers.push_back(Singer{.id = newID(), .name = "Ann"});
    fix(st, dir.string());
    st.introsIn = st.lookIn = st.padsIn = st.brandIn = st.logoVelmora = true;
    st.settings.logo = "Velmora";
    return jsonText(toJson(st), 1);
  }
  State onDisk() {
    auto st = decodeText<State>(readText(statePath));
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().text);
    return st.value_or(State{});
  }
};

TEST_F(StoreTest, FirstRunIsWrittenAtOnce) {
  auto store = Store::open(statePath);
  std::string text = readText(statePath);
  EXPECT_TRUE(text.starts_with("{\n \"version\": 0,\n \"venues\": [\n  {\n   \"id\": \"")) << text.substr(0, 60);
  State st = onDisk();
  EXPECT_EQ(st, store->Snapshot());
  ASSERT_EQ(st.venues.size(), 1u);
  EXPECT_EQ(st.venues[0].name, "My Venue");
  EXPECT_TRUE(st.introsIn && st.lookIn && st.padsIn && st.brandIn && st.logoVelmora);
  Settings want{.autoNextSecs = 5,
                .autoPlaySecs = 10,
                .foot = true,
                .footNames = 3,
                .logo = "Velmora",
                .musicVol = 80,
                .xfade = 5,
                .autoMix = true,
                .duck = true,
                .musicInit = true,
                .karLevel = 100,
                .padLevel = 100,
                .faderStart = true,
                .mixInit = true,
                .look = "gunmetal",
                .lamp = "amber",
                .slidesOn = true,
                .slidesDir = (dir / "Slides").string(),
                .slideSecs = 8,
                .slideShuffle = true,
                .slidesInit = true};
  EXPECT_EQ(st.settings, want);
  EXPECT_EQ(store->Settings(), want);
  EXPECT_FALSE(fs::exists(bak()));
  EXPECT_FALSE(fs::exists(statePath + ".tmp"));
  EXPECT_TRUE(logged("store: the Velmora look (Gunmetal, amber lamps)"));
  EXPECT_TRUE(logged("store: the Velmora logo is in the mixer and on the TV (before: \"\")"));
  EXPECT_FALSE(logged("store: brought over"));
}

std::string noise() {
  std::mt19937 rng(7);
  std::string s(4096, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

struct BadFile {
  const char* name;
  std::string text;
};

class BadStateFile : public StoreTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadStateFile, OpensFromTheBackup) {
  writeText(statePath, GetParam().text);
  const std::string backup = goodText("From the backup");
  writeText(bak(), backup);
  auto store = Store::open(statePath);
  EXPECT_EQ(store->Snapshot().venues.at(0).name, "From the backup");
  EXPECT_TRUE(logged("store: tarnwick-state.json was unreadable - using the backup copy"));
  store.reset();
  // Nothing is written until the first change.
  EXPECT_EQ(readText(statePath), GetParam().text);
  EXPECT_EQ(readText(bak()), backup);
  EXPECT_FALSE(fs::exists(statePath + ".tmp"));
}

TEST_P(BadStateFile, WithoutABackupOpensAsAFirstRun) {
  writeText(statePath, GetParam().text);
  writeText(bak(), GetParam().text);
  auto store = Store::open(statePath);
  EXPECT_EQ(store->Snapshot().venues.at(0).name, "My Venue");
  EXPECT_EQ(onDisk(), store->Snapshot());
  EXPECT_EQ(readText(bak()), GetParam().text);  // the bad file became the backup
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStateFile,
    ::testing::Values(BadFile{"Empty", ""}, BadFile{"EmptyObject", "{}"},
                      BadFile{"NoVenues", R"({"version":3,"venues":[]})"},
                      BadFile{"Truncated", R"({"version": 3, "venues": [{"id": "aaaaaaaaaaaa", "na)"},
                      BadFile{"NotJson", "this is not JSON"}, BadFile{"AList", "[1,2,3]"},
                      BadFile{"WrongTypes", R"({"venues":[{"name":"X"}],"active":"first"})"},
                      BadFile{"TooDeep", std::string(100000, '[')}, BadFile{"BinaryNoise", noise()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, MissingFileOpensFromTheBackup) {
  writeText(bak(), goodText("Saved"));
  auto store = Store::open(statePath);
  EXPECT_EQ(store->Snapshot().venues.at(0).name, "Saved");
  EXPECT_TRUE(logged("store: tarnwick-state.json was unreadable - using the backup copy"));
  EXPECT_FALSE(fs::exists(statePath));
}

TEST_F(StoreTest, AGoodFileIsNotRewritten) {
  const std::string text = goodText("Friday");
  writeText(statePath, text);
  Store::open(statePath).reset();
  EXPECT_EQ(readText(statePath), text);
  EXPECT_FALSE(fs::exists(bak()));
}

// Ids given while opening are written at once, so they stay the ids.
TEST_F(StoreTest, RepairsAreWrittenAtOnce) {
  Json j = parseJson(goodText("Friday")).value();
  j["venues"][0]["singers"][0].erase("id");
  j["venues"][0]["singers"][0]["songs"] = nullptr;
  j["active"] = 5;
  writeText(statePath, jsonText(j));
  auto store = Store::open(statePath);
  State st = store->Snapshot();
  EXPECT_EQ(st.active, 0);
  EXPECT_EQ(st.venues[0].singers[0].id.size(), 12u);
  EXPECT_EQ(onDisk(), st);
  EXPECT_NE(readText(statePath).find("\"songs\": []"), std::string::npos);
  store.reset();
  EXPECT_EQ(Store::open(statePath)->Snapshot().venues[0].singers[0].id, st.venues[0].singers[0].id);
}

TEST_F(StoreTest, TheBuiltInLogoReplacesTheOldOneOnce) {
  struct Case {
    const char* logo;
    const char* was;
    const char* line;
  };
  for (const Case& c :
       {Case{"velmora", "", R"((before: ""))"}, Case{"", "", R"((before: ""))"},
        Case{"C:\\Pics\\bar \"x\".png", "C:\\Pics\\bar \"x\".png", R"((before: "C:\\Pics\\bar \"x\".png"))"}}) {
    Json j = parseJson(goodText("Friday")).value();
    j.erase("logoVelmora");
    j["settings"]["logo"] = c.logo;
    writeText(statePath, jsonText(j));
    auto store = Store::open(statePath);
    EXPECT_EQ(store->Settings().logo, "Velmora") << c.logo;
    EXPECT_EQ(store->Settings().logoWas, c.was) << c.logo;
    EXPECT_TRUE(logged(std::string("store: the Velmora logo is in the mixer and on the TV ") + c.line)) << c.line;
    EXPECT_TRUE(onDisk().logoVelmora);
  }
}

TEST_F(StoreTest, UpdateRaisesTheVersionAndCallsTheHookOutsideTheLock) {
  auto store = Store::open(statePath);
  std::vector<long long> seen;
  // The hook reads the store, which it could not do under the lock.
  store->setOnChange([&] { seen.push_back(store->Snapshot().version); });
  ASSERT_TRUE(store->Update([](State& st) { return rename(st, "A"); }));
  ASSERT_TRUE(store->UpdateQuiet([](State& st) { return rename(st, "B"); }));
  ASSERT_TRUE(store->Update([](State& st) { return rename(st, "C"); }));
  EXPECT_EQ(seen, (std::vector<long long>{1, 3}));

  WriteCounter writes(dir, "tarnwick-state.json");
  auto r = store->Update([](State&) -> Result<> { return fail("not in the rotation"); });
  EXPECT_EQ(r, Result<>(fail("not in the rotation")));
  EXPECT_EQ(store->Snapshot().version, 3);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(writes.settle(), 1);  // the change before it, and nothing for the failure
  EXPECT_EQ(onDisk().venues[0].name, "C");
}

TEST_F(StoreTest, ABurstOfChangesGivesAtMostTwoWrites) {
  auto store = Store::open(statePath);
  WriteCounter writes(dir, "tarnwick-state.json");
  for (int i = 0; i < 10; ++i) store->Update([&](State& st) { return rename(st, std::to_string(i)); });
  int n = writes.settle();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 2);
  EXPECT_EQ(onDisk().version, 10);
  EXPECT_EQ(onDisk().venues[0].name, "9");
}

TEST_F(StoreTest, TheBackupIsTheGenerationBefore) {
  auto store = Store::open(statePath);
  for (int i = 0; i < 3; ++i) {
    std::string before = readText(statePath);
    store->Update([&](State& st) { return rename(st, "gen " + std::to_string(i)); });
    store->saveNow();
    EXPECT_EQ(readText(bak()), before);
    EXPECT_EQ(onDisk().venues[0].name, "gen " + std::to_string(i));
  }
}

TEST_F(StoreTest, AStateFileDeletedWhileRunningIsWrittenAgain) {
  auto store = Store::open(statePath);
  store->Update([](State& st) { return rename(st, "one"); });
  store->saveNow();
  const std::string backup = readText(bak());
  fs::remove(statePath);
  store->Update([](State& st) { return rename(st, "two"); });
  store->saveNow();
  EXPECT_EQ(onDisk().venues[0].name, "two");
  EXPECT_EQ(readText(bak()), backup);
}

TEST_F(StoreTest, ASaveThatCannotWriteKeepsTheStateAndTriesAgain) {
  auto store = Store::open(statePath);
  const std::string text = readText(statePath);
  fs::create_directory(statePath + ".tmp");  // cannot be opened as a file, even by root
  store->Update([](State& st) { return rename(st, "kept"); });
  store->saveNow();
  auto problems = problemList();
  ASSERT_FALSE(problems.empty());
  EXPECT_EQ(problems.back().area, "app");
  EXPECT_EQ(problems.back().msg, "the show could not be saved: open " + statePath + ".tmp: Is a directory");
  EXPECT_EQ(store->Snapshot().venues[0].name, "kept");
  EXPECT_EQ(readText(statePath), text);

  fs::remove(statePath + ".tmp");
  store->Update([](State& st) { return rename(st, "saved"); });
  store->saveNow();
  EXPECT_EQ(onDisk().venues[0].name, "saved");
  EXPECT_EQ(onDisk().version, 2);
}

TEST_F(StoreTest, ClosingWritesAPendingSave) {
  auto store = Store::open(statePath);
  store->Update([](State& st) { return rename(st, "last words"); });
  store.reset();
  EXPECT_EQ(onDisk().venues[0].name, "last words");
  EXPECT_EQ(onDisk().version, 1);
}

TEST_F(StoreTest, SavesFromSeveralThreadsNeverMix) {
  auto store = Store::open(statePath);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 50; ++i) {
        store->Update([&](State& st) -> Result<> {
          st.venues[0].singers.push_back(Singer{.id = newID(), .name = std::to_string(t)});
          return {};
        });
        store->saveNow();
        (void)store->Snapshot();
      }
    });
  threads.clear();
  store->saveNow();
  State st = onDisk();
  EXPECT_EQ(st.version, 200);
  EXPECT_EQ(st.venues[0].singers.size(), 200u);
  EXPECT_EQ(st, store->Snapshot());
  EXPECT_FALSE(fs::exists(statePath + ".tmp"));
}

TEST_F(StoreTest, ASnapshotEqualsTheFileItWouldWrite) {
  auto store = Store::open(statePath);
  store->Update([](State& st) -> Result<> {
    st.venues[0].singers.push_back(Singer{
        .id = newID(), .name = "Zoë", .songs = {Song{.id = newID(), .src = "file", .libId = "k1", .title = "T"}}});
    st.settings.midi["play"] = "n:0:11";
    st.settings.karaokeDirs = std::vector<std::string>{};
    st.requests.push_back(Request{.id = newID(), .name = "Bo", .at = 1714000000, .status = "new"});
    return {};
  });
  store->saveNow();
  EXPECT_EQ(store->Snapshot(), onDisk());
  EXPECT_EQ(store->Settings(), onDisk().settings);
}

}  // namespace
