#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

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
  EXPECT_TRUE(problemList().empty());  // nothing was there to keep aside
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
  bool overTheLimit = false;  // text is a whole state, padded past the read limit
};

class BadStateFile : public StoreTest, public ::testing::WithParamInterface<BadFile> {
 protected:
  std::string bad() {
    if (!GetParam().overTheLimit) return GetParam().text;
    return goodText("Too big") + std::string(Store::readLimit, ' ');
  }
  // The files moved aside: name after "tarnwick-state.json" to content.
  std::map<std::string, std::string> keptAside() const {
    std::map<std::string, std::string> kept;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name.find(".unreadable-") != std::string::npos) kept[name.substr(19)] = readText(e.path());
    }
    return kept;
  }
};

TEST_P(BadStateFile, OpensFromTheBackup) {
  const std::string text = bad();
  writeText(statePath, text);
  const std::string backup = goodText("From the backup");
  writeText(bak(), backup);
  auto store = Store::open(statePath);
  EXPECT_EQ(store->Snapshot().venues.at(0).name, "From the backup");
  EXPECT_TRUE(logged("store: tarnwick-state.json was unreadable - using the backup copy"));
  // The unreadable file goes aside, where no save can rotate it away, and the
  // backup takes its name; nothing else is written until the first change.
  auto kept = keptAside();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.begin()->second == text);
  EXPECT_TRUE(std::regex_match(kept.begin()->first, std::regex(R"(\.unreadable-\d{4}-\d\d-\d\d-\d{4})")))
      << kept.begin()->first;
  EXPECT_EQ(readText(statePath), backup);
  EXPECT_FALSE(fs::exists(bak()));
  EXPECT_FALSE(fs::exists(statePath + ".tmp"));
  ASSERT_EQ(problemList().size(), 1u);
  EXPECT_EQ(problemList()[0].area, "app");
  EXPECT_NE(problemList()[0].msg.find("moved aside as tarnwick-state.json" + kept.begin()->first), std::string::npos)
      << problemList()[0].msg;
  for (const char* name : {"Saturday", "Sunday"}) {
    store->Update([&](State& st) { return rename(st, name); });
    store->saveNow();
  }
  store.reset();
  EXPECT_EQ(keptAside(), kept);
  EXPECT_EQ(onDisk().venues.at(0).name, "Sunday");
}

// Neither file reads: both go aside under dated names before a fresh show
// starts, and the fresh show's saves never touch them.
TEST_P(BadStateFile, WithoutABackupKeepsBothFilesAsideAndStartsAfresh) {
  const std::string text = bad(), backup = GetParam().overTheLimit ? "{}" : text;
  writeText(statePath, text);
  writeText(bak(), backup);
  auto store = Store::open(statePath);
  EXPECT_EQ(store->Snapshot().venues.at(0).name, "My Venue");
  EXPECT_EQ(onDisk(), store->Snapshot());
  EXPECT_FALSE(fs::exists(bak()));  // the first save found no file to keep as the backup

  auto kept = keptAside();
  ASSERT_EQ(kept.size(), 2u);
  const std::string bakAside = kept.begin()->first, fileAside = std::next(kept.begin())->first;
  EXPECT_TRUE(std::regex_match(bakAside, std::regex(R"(\.bak\.unreadable-\d{4}-\d\d-\d\d-\d{4})"))) << bakAside;
  EXPECT_EQ(fileAside, bakAside.substr(4));
  EXPECT_TRUE(kept[fileAside] == text);
  EXPECT_TRUE(kept[bakAside] == backup);
  auto problems = problemList();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].area, "app");
  EXPECT_EQ(problems[0].msg, "the show could not be read: its files were moved aside as tarnwick-state.json" +
                                 fileAside + " and tarnwick-state.json" + bakAside + " in " + dir.string() +
                                 ", and a fresh show was started");

  for (const char* name : {"one", "two"}) {
    store->Update([&](State& st) { return rename(st, name); });
    store->saveNow();
  }
  EXPECT_TRUE(keptAside() == kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStateFile,
    ::testing::Values(BadFile{"Empty", ""}, BadFile{"EmptyObject", "{}"},
                      BadFile{"NoVenues", R"({"version":3,"venues":[]})"},
                      BadFile{"Truncated", R"({"version": 3, "venues": [{"id": "aaaaaaaaaaaa", "na)"},
                      BadFile{"NotJson", "this is not JSON"}, BadFile{"AList", "[1,2,3]"},
                      BadFile{"WrongTypes", R"({"venues":[{"name":"X"}],"active":"first"})"},
                      BadFile{"InvalidUtf8", "{\"venues\":[{\"name\":\"Caf\xe9\"}]}"},
                      BadFile{"OverTheReadLimit", "", true}, BadFile{"TooDeep", std::string(100000, '[')},
                      BadFile{"BinaryNoise", noise()}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the file is there: it alone goes aside. A second start with a bad file
// in the same minute keeps the first one aside too, under a name of its own.
TEST_F(StoreTest, FilesAsideNeverReplaceEarlierOnes) {
  writeText(statePath, "first bad");
  Store::open(statePath).reset();
  EXPECT_FALSE(fs::exists(bak()));
  ASSERT_EQ(problemList().size(), 1u);
  EXPECT_TRUE(
      problemList()[0].msg.starts_with("the show could not be read: its files were moved aside as "
                                       "tarnwick-state.json.unreadable-"))
      << problemList()[0].msg;
  writeText(statePath, "second bad");
  fs::remove(bak());
  Store::open(statePath).reset();
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".unreadable-") != std::string::npos) aside.push_back(readText(e.path()));
  std::sort(aside.begin(), aside.end());
  EXPECT_EQ(aside, (std::vector<std::string>{"first bad", "second bad"}));
}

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

// The state holds the relay token: only its owner may read the file, also
// when it was readable by others before (an earlier version wrote 0644).
TEST_F(StoreTest, TheStateFileIsTheOwnersOnly) {
  namespace fs = std::filesystem;
  auto store = Store::open(statePath);
  fs::permissions(statePath,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::ofstream(statePath + ".tmp") << "left over";
  fs::permissions(statePath + ".tmp", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  for (int i = 0; i < 2; ++i) {
    store->Update([&](State& st) { return rename(st, "gen " + std::to_string(i)); });
    store->saveNow();
    EXPECT_EQ(fs::status(statePath).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(fs::status(bak()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A save never leaves a moment without the state file: a crash in it would
// otherwise come back to the generation before. A reader that looks all
// through the saves never finds the file missing.
TEST_F(StoreTest, TheStateFileIsThereThroughEverySave) {
  auto store = Store::open(statePath);
  std::atomic<bool> saving = true;
  std::atomic<int> missing = 0, looks = 0;
  std::jthread reader([&] {
    while (saving) {
      std::error_code ec;
      if (!fs::exists(statePath, ec)) ++missing;
      ++looks;
    }
  });
  for (int i = 0; i < 200; ++i) {
    store->Update([&](State& st) { return rename(st, "gen " + std::to_string(i)); });
    store->saveNow();
  }
  saving = false;
  reader.join();
  EXPECT_GT(looks, 0);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(onDisk().venues[0].name, "gen 199");
  EXPECT_EQ(decodeText<State>(readText(bak()))->venues[0].name, "gen 198");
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

// A save with nothing new (the quit's, the stop signal's) writes nothing, so
// the backup stays the generation before the file.
TEST_F(StoreTest, ASaveWithNothingChangedWritesNothing) {
  const std::string text = goodText("Friday");
  writeText(statePath, text);
  auto store = Store::open(statePath);
  store->saveNow();
  EXPECT_FALSE(fs::exists(bak()));
  store->Update([](State& st) { return rename(st, "Saturday"); });
  store->saveNow();
  const std::string saved = readText(statePath);
  store->saveNow();
  store.reset();
  EXPECT_EQ(readText(bak()), text);
  EXPECT_EQ(readText(statePath), saved);

  // Opened from the backup, a save with nothing new writes nothing either.
  writeText(statePath, "{}");
  const std::string backup = readText(bak());
  Store::open(statePath)->saveNow();
  EXPECT_EQ(readText(statePath), backup);
}

// The version from a file may be anything an integer holds; the next change
// steps it without overflowing.
TEST_F(StoreTest, TheVersionStepsOnWithoutOverflowing) {
  struct Case {
    long long from, next;
  };
  for (Case c : {Case{41, 42}, Case{Store::maxVersion - 1, Store::maxVersion}, Case{Store::maxVersion, 1},
                 Case{std::numeric_limits<long long>::max(), 1}, Case{-7, 1}}) {
    Json j = parseJson(goodText("Friday")).value();
    j["version"] = c.from;
    writeText(statePath, jsonText(j, 1));
    auto store = Store::open(statePath);
    EXPECT_EQ(store->Snapshot().version, c.from);
    ASSERT_TRUE(store->Update([](State& st) { return rename(st, "next"); }));
    EXPECT_EQ(store->Snapshot().version, c.next) << c.from;
    ASSERT_TRUE(store->waitSaved());
    EXPECT_EQ(onDisk().version, c.next) << c.from;
  }
}

// Every file the store writes reads back: a state too large for that is
// refused before the files are touched, and the show carries on in memory.
TEST_F(StoreTest, AStateTooLargeToReadBackIsNotWritten) {
  auto store = Store::open(statePath);
  store->Update([](State& st) { return rename(st, "small"); });
  ASSERT_TRUE(store->waitSaved());
  const std::string file = readText(statePath), backup = readText(bak());

  // A name that fills the write limit but for the rest of the file.
  const size_t rest = file.size() - std::string("small").size();
  store->Update([&](State& st) { return rename(st, std::string(Store::writeLimit - rest, 'x')); });
  ASSERT_TRUE(store->waitSaved());
  EXPECT_EQ(fs::file_size(statePath), Store::writeLimit);
  EXPECT_EQ(Store::open(statePath)->Snapshot().venues[0].name.size(), Store::writeLimit - rest);

  store->Update([&](State& st) { return rename(st, std::string(Store::writeLimit - rest + 1, 'y')); });
  auto saved = store->waitSaved();
  const std::string why = "the show could not be saved: it would take 33 MB, more than the 32 MB a state file may hold";
  EXPECT_EQ(saved, Result<>(fail(why)));
  ASSERT_FALSE(problemList().empty());
  EXPECT_EQ(problemList().back().area, "app");
  EXPECT_EQ(problemList().back().msg, why);
  EXPECT_EQ(onDisk().venues[0].name, std::string(Store::writeLimit - rest, 'x'));
  EXPECT_FALSE(fs::exists(statePath + ".tmp"));
  EXPECT_EQ(store->Snapshot().venues[0].name.size(), Store::writeLimit - rest + 1);

  store->Update([](State& st) { return rename(st, "small again"); });
  EXPECT_TRUE(store->waitSaved());
  EXPECT_EQ(onDisk().venues[0].name, "small again");
}

// A waiter is answered once its change is on the disk; one write serves all
// the changes made before it began.
TEST_F(StoreTest, WaitersAreAnsweredOnceTheirChangesAreOnTheDisk) {
  auto store = Store::open(statePath);
  EXPECT_TRUE(store->waitSaved());  // nothing to wait for
  WriteCounter writes(dir, "tarnwick-state.json");
  for (int i = 0; i < 10; ++i) store->Update([&](State& st) { return rename(st, "burst " + std::to_string(i)); });
  std::vector<std::jthread> waiters;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 10; ++i)
    waiters.emplace_back([&] {
      if (store->waitSaved()) {
        EXPECT_GE(onDisk().version, 10);
        ++ok;
      }
    });
  waiters.clear();
  EXPECT_EQ(ok, 10);
  const int burst = writes.settle();
  EXPECT_GE(burst, 1);
  EXPECT_LE(burst, 2);
  EXPECT_EQ(onDisk().venues[0].name, "burst 9");

  // Changes made while waiters come and go: every waiter finds its own change
  // on the disk, and the writes stay fewer than the changes.
  std::vector<std::jthread> hosts;
  for (int t = 0; t < 4; ++t)
    hosts.emplace_back([&store, t] {
      for (int i = 0; i < 25; ++i) {
        std::string name = fmt::format("{}-{}", t, i);
        store->Update([&](State& st) -> Result<> {
          st.venues[0].singers.push_back(Singer{.id = newID(), .name = name});
          return {};
        });
        ASSERT_TRUE(store->waitSaved());
        auto st = decodeText<State>(readText(fs::path(store->path())));
        ASSERT_TRUE(st.has_value());
        auto& singers = st->venues[0].singers;
        EXPECT_TRUE(std::any_of(singers.begin(), singers.end(), [&](const Singer& s) { return s.name == name; }));
      }
    });
  hosts.clear();
}

// A write that fails answers its waiters with the error instead of holding
// them; a later wait tries again.
TEST_F(StoreTest, AFailedWriteAnswersItsWaiters) {
  auto store = Store::open(statePath);
  fs::create_directory(statePath + ".tmp");
  store->Update([](State& st) { return rename(st, "kept"); });
  auto saved = store->waitSaved();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "the show could not be saved: open " + statePath + ".tmp: Is a directory");
  EXPECT_FALSE(store->waitSaved());  // still failing: a fresh try, and its error

  fs::remove(statePath + ".tmp");
  EXPECT_TRUE(store->waitSaved());
  EXPECT_EQ(onDisk().venues[0].name, "kept");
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
