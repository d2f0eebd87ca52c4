#include "show/store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/texts.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "show/import.hpp"

namespace velmora {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

static_assert(Store::writeLimit < Store::readLimit, "a state file the store writes must read back");
constexpr auto saveDelay = 150ms;

// What a state file gave: a usable state (it decodes and holds at least one
// venue), or whether a file was there at all.
struct StateFile {
  std::optional<State> st;
  bool there = false;
};

StateFile readState(const std::string& file) {
  std::error_code ec;
  StateFile found{.st = std::nullopt, .there = fs::exists(fs::symlink_status(platform::pathOf(file), ec))};
  auto text = platform::readFile(file, Store::readLimit);
  if (!text) return found;
  auto st = decodeText<State>(*text);
  if (st && !st->venues.empty()) found.st = std::move(*st);
  return found;
}

// Moves a file that could not be read out of the saves' way, to a dated name
// beside it that no earlier one has. Answers the new name.
Result<std::string> moveAside(const std::string& file, const std::string& stamp) {
  std::string to = file + ".unreadable-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(platform::pathOf(to), ec)); ++n)
    to = fmt::format("{}.unreadable-{}-{}", file, stamp, n);
  fs::rename(platform::pathOf(file), platform::pathOf(to), ec);
  if (ec) return fail(fmt::format("rename {} {}: {}", file, to, ec.message()));
  return to;
}

std::string asideStamp() { return timeText(platform::localParts(std::time_t(unixNow())), "%Y-%m-%d-%H%M"); }

// The file could not be read but its backup could: the file goes aside (a
// hand-edited file may hold what the backup lacks) and the backup takes its
// name, so the saves that follow keep a backup generation and never rotate
// the unreadable file out of existence.
void setAsideForTheBackup(const std::string& path) {
  const std::string folder = platform::utf8Of(platform::pathOf(path).parent_path());
  auto to = moveAside(path, asideStamp());
  if (!to) {
    problem("app",
            "the show's file could not be read and the backup copy was used, but the file could not be moved "
            "aside ({})",
            to.error().text);
    return;
  }
  (void)platform::replaceFile(path + ".bak", path);
  problem("app", "the show's file could not be read: it was moved aside as {} in {}, and the backup copy was used",
          baseName(*to), folder);
}

// Neither file could be read: those that are there go aside before a fresh
// show starts, so that its saves never overwrite what the host built.
void keepUnreadable(const std::string& path, bool fileThere, bool backupThere) {
  const std::string stamp = asideStamp();
  std::vector<std::string> kept, lost;
  for (auto [file, there] : {std::pair{path, fileThere}, std::pair{path + ".bak", backupThere}}) {
    if (!there) continue;
    if (auto to = moveAside(file, stamp))
      kept.push_back(baseName(*to));
    else
      lost.push_back(to.error().text);
  }
  const std::string folder = platform::utf8Of(platform::pathOf(path).parent_path());
  if (!kept.empty())
    problem("app", "the show could not be read: its files were moved aside as {} in {}, and a fresh show was started",
            join(kept, " and "), folder);
  for (const std::string& why : lost)
    problem("app",
            "the show could not be read, and a fresh show was started: an unreadable file could not be moved "
            "aside ({})",
            why);
}

// The steps that run once per state file, each behind its marker. Answers
// whether any ran.
bool oneTimeSteps(State& st, const std::string& folder) {
  bool ran = false;
  if (!st.introsIn) {
    st.introsIn = ran = true;
    if (int n = importIntros(folder, st); n > 0)
      logf("store: brought over {} singer intros from the previous version", n);
  }
  bool lookFound = false;
  if (!st.lookIn) {
    st.lookIn = ran = true;
    if (Look old = importLook(folder); !old.look.empty()) {
      st.settings.look = old.look;
      st.settings.lamp = old.lamp;
      lookFound = true;
      logf("store: the look from the previous version: {}, {} lamps", old.look, old.lamp);
    }
  }
  if (!st.padsIn) {
    st.padsIn = ran = true;
    if (int n = importPads(folder, st); n > 0) logf("store: brought over {} sound pads from the previous version", n);
  }
  if (!st.brandIn) {
    st.brandIn = ran = true;
    if (!lookFound) {
      st.settings.look = "gunmetal";
      st.settings.lamp = "amber";
      logLine("store: the Velmora look (Gunmetal, amber lamps)");
    }
  }
  if (!st.logoVelmora) {
    st.logoVelmora = ran = true;
    Settings& s = st.settings;
    if (!s.logo.empty() && !iequals(s.logo, "Velmora")) s.logoWas = s.logo;
    s.logo = "Velmora";
    logf("store: the Velmora logo is in the mixer and on the TV (before: {})", quote(s.logoWas));
  }
  return ran;
}

// The file on the disk is always a whole generation: the new text goes to
// ".tmp" and reaches the disk before the old file steps aside as ".bak". The
// state holds the relay token, so only its owner may read it (the backup is a
// former state file and so has the same mode).
Result<> writeState(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp", bak = path + ".bak";
  if (auto written = platform::writeFlushed(tmp, text, true); !written) return written;
  std::error_code ec;
  // The current file becomes the backup under a second name first, so that
  // the state file is there at every moment: a crash between two moves would
  // otherwise leave only the generation before. Without hard links it moves.
  if (std::filesystem::exists(platform::pathOf(path), ec) && !platform::linkFile(path, bak))
    (void)platform::replaceFile(path, bak);
  return platform::replaceFile(tmp, path);
}

// The version steps on by 1; a version from a file that is out of range, or one
// at the end of it, starts again from 1 rather than overflowing.
long long nextVersion(long long v) { return v >= 0 && v < Store::maxVersion ? v + 1 : 1; }

}  // namespace

Store::Store(std::string path, State st) : path_(std::move(path)), state_(std::move(st)) {}

std::unique_ptr<Store> Store::open(const std::string& path) {
  const std::string folder = platform::utf8Of(platform::pathOf(path).parent_path());
  StateFile file = readState(path), backup;
  std::optional<State> loaded = std::move(file.st);
  if (!loaded) {
    backup = readState(path + ".bak");
    loaded = std::move(backup.st);
    if (loaded) {
      logf("store: {} was unreadable - using the backup copy", baseName(path));
      if (file.there) setAsideForTheBackup(path);
    }
  }
  const bool fromFile = loaded.has_value();

  State st;
  if (fromFile) {
    st = std::move(*loaded);
  } else {
    keepUnreadable(path, file.there, backup.there);
    st = defaultState();
    if (int n = importOld(folder, st); n > 0) logf("store: brought over {} venue(s) from the previous version", n);
  }
  // A repair is written at once too, so that ids given now stay the ids.
  const State before = fromFile ? st : State{};
  fix(st, folder);
  const bool repaired = fromFile && st != before;
  const bool stepsRan = oneTimeSteps(st, folder);

  std::unique_ptr<Store> store(new Store(path, std::move(st)));
  if (!fromFile || stepsRan || repaired) {
    store->saveNow();
  } else {
    MutexLock lock(store->sigMu_);
    store->written_ = 0;  // the file, or the backup it came from, holds this state
  }
  store->saver_ = std::thread([s = store.get()] { s->saverLoop(); });
  return store;
}

Store::~Store() {
  {
    MutexLock lock(sigMu_);
    stopping_ = true;
  }
  saverCv_.notifyOne();
  if (saver_.joinable()) saver_.join();
}

Result<> Store::Update(const std::function<Result<>(State&)>& change) { return apply(change, true); }
Result<> Store::UpdateQuiet(const std::function<Result<>(State&)>& change) { return apply(change, false); }

Result<> Store::apply(const std::function<Result<>(State&)>& change, bool notify) {
  std::function<void()> hook;
  {
    MutexLock lock(mu_);
    if (auto r = change(state_); !r) return r;
    state_.version = nextVersion(state_.version);
    ++changes_;
    if (notify) hook = onChange_;
  }
  {
    MutexLock lock(sigMu_);
    dirty_ = true;
  }
  saverCv_.notifyOne();
  if (hook) hook();
  return {};
}

velmora::Settings Store::Settings() const {
  MutexLock lock(mu_);
  return state_.settings;
}

// A plain copy: the records hold only texts, numbers, lists, maps and
// optionals, so it equals what decoding the encoded state gives, and costs a
// fraction of it.
State Store::Snapshot() const {
  MutexLock lock(mu_);
  return state_;
}

void Store::setOnChange(std::function<void()> hook) {
  MutexLock lock(mu_);
  onChange_ = std::move(hook);
}

Result<> Store::waitSaved() {
  long long mine;
  {
    MutexLock lock(mu_);
    mine = changes_;
  }
  MutexLock lock(sigMu_);
  if (written_ >= mine) return {};
  // Any save begun after this one encodes mine or later.
  const long long after = attempts_;
  asked_ = true;
  saverCv_.notifyOne();
  savedCv_.wait(sigMu_, [&]() VELMORA_REQUIRES(sigMu_) { return written_ >= mine || failed_ > after; });
  if (written_ >= mine) return {};
  return fail("the show could not be saved: " + failure_.text);
}

void Store::saveNow() { (void)save(); }

Result<> Store::save() {
  Result<> result;
  long long attempt;
  {
    // Held from the encoding to the last rename, so that two saves never
    // share the ".tmp" file and an older generation never lands last.
    MutexLock saving(saveMu_);
    long long onDisk;
    {
      MutexLock lock(sigMu_);
      attempt = ++attempts_;
      onDisk = written_;
    }
    long long changes;
    Json j;
    {
      MutexLock lock(mu_);
      changes = changes_;
      if (changes != onDisk) {
        try {
          j = toJson(state_);
        } catch (const Json::exception& e) {
          result = fail(e.what());
        }
      }
    }
    if (changes != onDisk && result) {
      const std::string text = jsonText(j, 1);
      // A file too large to read back would lose the whole show at the next
      // start; refusing it keeps the last one that reads.
      if (text.size() > writeLimit)
        result = fail(fmt::format("it would take {} MB, more than the {} MB a state file may hold",
                                  (text.size() + (1 << 20) - 1) >> 20, writeLimit >> 20));
      else
        result = writeState(path_, text);
    }
    if (result) {
      {
        MutexLock lock(sigMu_);
        written_ = changes;
      }
      savedCv_.notifyAll();
      return result;
    }
  }
  // Outside the save lock: the problem hook builds a view from a snapshot. The
  // waiters hear of the failure after the problem list has it.
  problem("app", "the show could not be saved: {}", result.error().text);
  {
    MutexLock lock(sigMu_);
    failed_ = std::max(failed_, attempt);
    failure_ = result.error();
  }
  savedCv_.notifyAll();
  return result;
}

void Store::saverLoop() {
  MutexLock lock(sigMu_);
  for (;;) {
    saverCv_.wait(sigMu_, [&]() VELMORA_REQUIRES(sigMu_) { return dirty_ || asked_ || stopping_; });
    // Changes made during the pause join this save; a waiter or a stop cuts it short.
    if (!asked_ && !stopping_)
      saverCv_.waitFor(sigMu_, saveDelay, [&]() VELMORA_REQUIRES(sigMu_) { return asked_ || stopping_; });
    if (!dirty_ && !asked_) return;  // stopped with nothing pending
    dirty_ = asked_ = false;
    lock.unlock();
    (void)save();
    lock.lock();
  }
}

}  // namespace velmora
