#pragma once
// The show as it outlives the process (State and its records, written as the
// state file) and the two live records the pages see beside it (Current,
// Countdown). Each record's fields() lists its JSON keys in file order; opt
// fields are left out when empty. Every member has an initializer, so that a
// designated initializer may leave any of them out.
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
// knownLooks and knownLamps: the control screen's looks and lamp colours that the program knows.
#include "show/looks_table.hpp"

namespace velmora {

// A song queued for a singer; also the song of Current and Request.
struct Song {
  std::string id{};
  std::string src{};  // "kf" or "file"
  std::string libId{};
  std::string kfId{};
  std::string title{};
  std::string artist{};
  bool played = false;

  static constexpr auto fields() {
    return std::tuple{jf::req("id", &Song::id),        jf::req("src", &Song::src),     jf::opt("libId", &Song::libId),
                      jf::opt("kfId", &Song::kfId),    jf::req("title", &Song::title), jf::opt("artist", &Song::artist),
                      jf::opt("played", &Song::played)};
  }
  bool operator==(const Song&) const = default;
};

struct Singer {
  std::string id{};
  std::string name{};
  int turns = 0;
  std::vector<Song> songs{};
  bool away = false;
  std::string intro{};  // clip file name

  static constexpr auto fields() {
    return std::tuple{jf::req("id", &Singer::id),       jf::req("name", &Singer::name),
                      jf::req("turns", &Singer::turns), jf::req("songs", &Singer::songs),
                      jf::opt("away", &Singer::away),   jf::opt("intro", &Singer::intro)};
  }
  bool operator==(const Singer&) const = default;
};

// One song a regular has sung.
struct Sung {
  std::string title{};
  std::string artist{};
  std::string src{};
  std::string libId{};
  std::string kfId{};
  int times = 0;
  long long last = 0;  // seconds since 1970 UTC

  static constexpr auto fields() {
    return std::tuple{jf::req("title", &Sung::title), jf::opt("artist", &Sung::artist), jf::req("src", &Sung::src),
                      jf::opt("libId", &Sung::libId), jf::opt("kfId", &Sung::kfId),     jf::req("times", &Sung::times),
                      jf::req("last", &Sung::last)};
  }
  bool operator==(const Sung&) const = default;
};

struct Regular {
  std::string name{};
  int nights = 0;
  std::string last{};  // local date, year-month-day
  std::vector<Sung> sang{};
  std::string intro{};

  static constexpr auto fields() {
    return std::tuple{jf::req("name", &Regular::name), jf::req("nights", &Regular::nights),
                      jf::opt("last", &Regular::last), jf::opt("sang", &Regular::sang),
                      jf::opt("intro", &Regular::intro)};
  }
  bool operator==(const Regular&) const = default;
};

struct Pad {
  std::string label{};
  std::string clip{};  // file name in the clips folder
  std::string name{};  // the file name the clip had when it was added

  static constexpr auto fields() {
    return std::tuple{jf::req("label", &Pad::label), jf::req("clip", &Pad::clip), jf::opt("name", &Pad::name)};
  }
  bool operator==(const Pad&) const = default;
};

struct Venue {
  std::string id{};
  std::string name{};
  std::vector<Singer> singers{};  // the rotation; the top one sings next
  std::vector<Regular> regulars{};
  std::vector<Pad> pads{};  // once set, always 20 slots

  static constexpr auto fields() {
    return std::tuple{jf::req("id", &Venue::id), jf::req("name", &Venue::name), jf::req("singers", &Venue::singers),
                      jf::opt("regulars", &Venue::regulars), jf::opt("pads", &Venue::pads)};
  }
  bool operator==(const Venue&) const = default;
};

// The break-music queue.
struct MusicState {
  std::vector<std::string> queue{};  // library item ids
  std::string playlist{};
  bool shuffle = false;
  std::vector<std::string> recent{};
  std::string last{};

  static constexpr auto fields() {
    return std::tuple{jf::req("queue", &MusicState::queue), jf::opt("playlist", &MusicState::playlist),
                      jf::req("shuffle", &MusicState::shuffle), jf::opt("recent", &MusicState::recent),
                      jf::opt("last", &MusicState::last)};
  }
  bool operator==(const MusicState&) const = default;
};

// A song request from a guest's phone.
struct Request {
  std::string id{};
  std::string name{};
  std::string phone{};
  Song song{};
  long long at = 0;  // seconds since 1970 UTC
  std::string status{};

  static constexpr auto fields() {
    return std::tuple{jf::req("id", &Request::id),       jf::req("name", &Request::name),
                      jf::opt("phone", &Request::phone), jf::req("song", &Request::song),
                      jf::req("at", &Request::at),       jf::req("status", &Request::status)};
  }
  bool operator==(const Request&) const = default;
};

// Every setting. All members start at zero: a key missing from a file reads as
// zero, and defaultState and fix put the first-run values in.
struct Settings {
  bool autoNext = false;
  int autoNextSecs = 0;
  bool autoPlay = false;
  int autoPlaySecs = 0;
  int tvScreen = 0;
  bool foot = false;
  int footNames = 0;
  std::optional<std::vector<std::string>> karaokeDirs{};  // null until folders are chosen
  std::optional<std::vector<std::string>> musicDirs{};
  std::string kfAddr{};
  std::string kfCode{};
  std::string logo{};
  std::string logoWas{};
  std::string brand{};
  int musicVol = 0;
  int xfade = 0;
  bool autoMix = false;
  bool duck = false;
  bool musicInit = false;
  int karLevel = 0;
  int padLevel = 0;
  bool faderStart = false;
  bool mixInit = false;
  std::map<std::string, std::string> midi{};
  std::map<std::string, int> midiEnc{};
  bool midiAuto = false;
  std::string midiPreset{};
  bool kfVolOff = false;
  std::string look{};
  std::string lamp{};
  bool slidesOn = false;
  std::string slidesDir{};
  int slideSecs = 0;
  bool slideShuffle = false;
  bool slidesInit = false;
  bool reqOn = false;
  std::string relayUrl{};
  std::string relayToken{};
  std::string roomKey{};
  std::string reqWelcome{};
  int boost = 0;
  std::string meters{};
  std::map<std::string, std::string> layout{};

  static constexpr auto fields() {
    using S = Settings;
    return std::tuple{jf::req("autoNext", &S::autoNext),
                      jf::req("autoNextSecs", &S::autoNextSecs),
                      jf::req("autoPlay", &S::autoPlay),
                      jf::req("autoPlaySecs", &S::autoPlaySecs),
                      jf::req("tvScreen", &S::tvScreen),
                      jf::req("foot", &S::foot),
                      jf::req("footNames", &S::footNames),
                      jf::req("karaokeDirs", &S::karaokeDirs),
                      jf::req("musicDirs", &S::musicDirs),
                      jf::opt("kfAddr", &S::kfAddr),
                      jf::opt("kfCode", &S::kfCode),
                      jf::opt("logo", &S::logo),
                      jf::opt("logoWas", &S::logoWas),
                      jf::opt("brand", &S::brand),
                      jf::req("musicVol", &S::musicVol),
                      jf::req("xfade", &S::xfade),
                      jf::req("autoMix", &S::autoMix),
                      jf::req("duck", &S::duck),
                      jf::req("musicInit", &S::musicInit),
                      jf::req("karLevel", &S::karLevel),
                      jf::req("padLevel", &S::padLevel),
                      jf::req("faderStart", &S::faderStart),
                      jf::req("mixInit", &S::mixInit),
                      jf::opt("midi", &S::midi),
                      jf::opt("midiEnc", &S::midiEnc),
                      jf::opt("midiAuto", &S::midiAuto),
                      jf::opt("midiPreset", &S::midiPreset),
                      jf::opt("kfVolOff", &S::kfVolOff),
                      jf::opt("look", &S::look),
                      jf::opt("lamp", &S::lamp),
                      jf::req("slidesOn", &S::slidesOn),
                      jf::opt("slidesDir", &S::slidesDir),
                      jf::req("slideSecs", &S::slideSecs),
                      jf::req("slideShuffle", &S::slideShuffle),
                      jf::opt("slidesInit", &S::slidesInit),
                      jf::opt("reqOn", &S::reqOn),
                      jf::opt("relayUrl", &S::relayUrl),
                      jf::opt("relayToken", &S::relayToken),
                      jf::opt("roomKey", &S::roomKey),
                      jf::opt("reqWelcome", &S::reqWelcome),
                      jf::opt("boost", &S::boost),
                      jf::opt("meters", &S::meters),
                      jf::opt("layout", &S::layout)};
  }
  bool operator==(const Settings&) const = default;
};

// The state file's top level.
struct State {
  long long version = 0;        // raised by 1 by every successful change through the store
  std::vector<Venue> venues{};  // never empty once the store holds it
  int active = 0;               // index into venues
  velmora::Settings settings{};
  MusicState music{};
  bool padsIn = false;
  bool introsIn = false;
  bool lookIn = false;
  bool logoVelmora = false;
  bool brandIn = false;
  std::vector<Request> requests{};

  static constexpr auto fields() {
    return std::tuple{jf::req("version", &State::version),
                      jf::req("venues", &State::venues),
                      jf::req("active", &State::active),
                      jf::req("settings", &State::settings),
                      jf::req("music", &State::music),
                      jf::opt("padsIn", &State::padsIn),
                      jf::opt("introsIn", &State::introsIn),
                      jf::opt("lookIn", &State::lookIn),
                      jf::opt("logoVelmora", &State::logoVelmora),
                      jf::opt("brandIn", &State::brandIn),
                      jf::opt("requests", &State::requests)};
  }
  bool operator==(const State&) const = default;
};

// The running countdown; live, never saved.
struct Countdown {
  std::string what{};   // "next", "play" or "skip"
  long long until = 0;  // milliseconds since 1970 UTC
  std::string label{};

  static constexpr auto fields() {
    return std::tuple{jf::req("what", &Countdown::what), jf::req("until", &Countdown::until),
                      jf::req("label", &Countdown::label)};
  }
  bool operator==(const Countdown&) const = default;
};

// The song on the karaoke deck; live, never saved.
struct Current {
  int token = 0;
  std::string singerId{};
  std::string singer{};  // the name at load time
  Song song{};
  std::string kind{};   // "cdg", "zip", "video", "audio" or "kf"
  std::string state{};  // "loading", then the TV's last reported state
  double pos = 0;
  double dur = 0;  // 0 when unknown
  std::string err{};
  bool pressed = false;

  // Not in the JSON: the media addresses handed to the TV ("audio", "cdg",
  // "video" to a relative URL), the library item loaded, and when the TV
  // entered "loading" (the default time point otherwise).
  std::map<std::string, std::string> media{};
  std::string libId{};
  std::chrono::steady_clock::time_point loadingAt{};

  static constexpr auto fields() {
    return std::tuple{jf::req("token", &Current::token),   jf::req("singerId", &Current::singerId),
                      jf::req("singer", &Current::singer), jf::req("song", &Current::song),
                      jf::req("kind", &Current::kind),     jf::req("state", &Current::state),
                      jf::req("pos", &Current::pos),       jf::req("dur", &Current::dur),
                      jf::opt("err", &Current::err),       jf::req("pressed", &Current::pressed)};
  }
  bool operator==(const Current&) const = default;
};

// Every venue has this many pad places; shorter lists read as padded with
// empty pads, longer ones lose what lies beyond.
inline constexpr size_t padsPerVenue = 20;

// The venue the show runs in (active is kept in range by fix and the commands).
Venue& activeVenue(State& st);
const Venue& activeVenue(const State& st);

// The intro of the venue's first regular whose name matches singerName
// (surrounding blanks and letter case aside) and whose intro is set; "" when
// none.
std::string introOf(const Venue& v, std::string_view singerName);

// The state of a first run before fix: one empty venue "My Venue", settings
// zero but for the countdowns and the TV's foot strip.
State defaultState();

// Repairs a state the store has just opened, in place: the active index, the
// first-run defaults not yet applied (musicInit, mixInit, slidesInit), missing
// ids and countdown lengths below 1. folder is the state file's folder, for
// the default pictures folder "Slides".
void fix(State& st, const std::string& folder);

}  // namespace velmora
