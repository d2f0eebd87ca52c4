#include "show/store.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/texts.hpp"
#include "platform/files.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"
#include "show/import.hpp"

namespace velmora {

namespace {

using namespace std::chrono_literals;

// The state is tens of kilobytes; a file far larger than that is not ours.
constexpr size_t stateFileLimit = 64 << 20;
constexpr auto saveDelay = 150ms;

// The state in a file, when it decodes and holds at least one venue.
std::optional<State> usableState(const std::string& file) {
  auto text = platform::readFile(file, stateFileLimit);
  if (!text) return std::nullopt;
  auto st = decodeText<State>(*text);
  if (!st || st->venues.empty()) return std::nullopt;
  return std::move(*st);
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
// ".tmp" and reaches the disk before the old file steps aside as ".bak".
Result<> writeState(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp", bak = path + ".bak";
  if (auto written = platform::writeFlushed(tmp, text); !written) return written;
  std::error_code ec;
  if (std::filesystem::exists(platform::pathOf(path), ec)) (void)platform::replaceFile(path, bak);
  return platform::replaceFile(tmp, path);
}

}  // namespace

Store::Store(std::string path, State st) : path_(std::move(path)), state_(std::move(st)) {}

std::unique_ptr<Store> Store::open(const std::string& path) {
  const std::string folder = platform::utf8Of(platform::pathOf(path).parent_path());
  std::optional<State> loaded = usableState(path);
  if (!loaded) {
    loaded = usableState(path + ".bak");
    if (loaded) logf("store: {} was unreadable - using the backup copy", baseName(path));
  }
  const bool fromFile = loaded.has_value();

  State st;
  if (fromFile) {
    st = std::move(*loaded);
  } else {
    st = defaultState();
    if (int n = importOld(folder, st); n > 0) logf("store: brought over {} venue(s) from the previous version", n);
  }
  // A repair is written at once too, so that ids given now stay the ids.
  const State before = fromFile ? st : State{};
  fix(st, folder);
  const bool repaired = fromFile && st != before;
  const bool stepsRan = oneTimeSteps(st, folder);

  std::unique_ptr<Store> store(new Store(path, std::move(st)));
  if (!fromFile || stepsRan || repaired) store->saveNow();
  store->saver_ = std::jthread([s = store.get()](std::stop_token stop) { s->saverLoop(stop); });
  return store;
}

Store::~Store() {
  saver_.request_stop();
  if (saver_.joinable()) saver_.join();
}

Result<> Store::Update(const std::function<Result<>(State&)>& change) { return apply(change, true); }
Result<> Store::UpdateQuiet(const std::function<Result<>(State&)>& change) { return apply(change, false); }

Result<> Store::apply(const std::function<Result<>(State&)>& change, bool notify) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    if (auto r = change(state_); !r) return r;
    ++state_.version;
    if (notify) hook = onChange_;
  }
  {
    std::lock_guard lock(sigMu_);
    dirty_ = true;
  }
  sigCv_.notify_one();
  if (hook) hook();
  return {};
}

velmora::Settings Store::Settings() const {
  std::lock_guard lock(mu_);
  return state_.settings;
}

// A plain copy: the records hold only texts, numbers, lists, maps and
// optionals, so it equals what decoding the encoded state gives, and costs a
// fraction of it.
State Store::Snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Store::setOnChange(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onChange_ = std::move(hook);
}

void Store::saveNow() { save(false); }

void Store::save(bool onlyChanged) {
  std::optional<Error> failed;
  {
    // Held from the encoding to the last rename, so that two saves never
    // share the ".tmp" file and an older generation never lands last.
    std::lock_guard saving(saveMu_);
    Json j;
    long long version = 0;
    try {
      std::lock_guard lock(mu_);
      version = state_.version;
      if (onlyChanged && version == savedVersion_) return;
      j = toJson(state_);
    } catch (const Json::exception&) {
      return;  // nothing sensible to write
    }
    auto written = writeState(path_, jsonText(j, 1));
    if (written)
      savedVersion_ = version;
    else
      failed = written.error();
  }
  // Outside the save lock: the problem hook builds a view from a snapshot.
  if (failed) problem("app", "the show could not be saved: {}", failed->text);
}

void Store::saverLoop(std::stop_token stop) {
  std::unique_lock lock(sigMu_);
  for (;;) {
    sigCv_.wait(lock, stop, [&] { return dirty_; });
    if (!dirty_) return;  // stopped with nothing pending
    dirty_ = false;
    // Changes made during the pause join this save; a stop cuts the pause short.
    sigCv_.wait_for(lock, stop, saveDelay, [] { return false; });
    lock.unlock();
    save(true);
    lock.lock();
  }
}

}  // namespace velmora
