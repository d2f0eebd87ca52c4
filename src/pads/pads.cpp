// The pad commands, the pad upload, the clip route and the subsystem's join.
#include "pads/pads.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>

#include "base/numbers.hpp"
#include "base/strings.hpp"
#include "library/naming.hpp"
#include "pads/clips.hpp"
#include "shell/http_answers.hpp"
#include "shell/log.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace {

constexpr std::string_view noSoundText = "that pad has no sound - right-click it to give it one";
constexpr std::string_view noPadText = "no such pad";
constexpr std::string_view noPadOrFileText = "no pad or file";
constexpr std::string_view notSoundText = "that isn't a sound file (mp3, wav, m4a…)";

// Shared by the three commands that act on one pad; only padLabel looks at name.
struct PadArgs {
  int to = 0;
  std::string name;
  static constexpr auto fields() { return std::tuple{jf::opt("to", &PadArgs::to), jf::opt("name", &PadArgs::name)}; }
};

struct IntroArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{jf::opt("id", &IntroArgs::id)}; }
};

// Accepts 0 to 19 with twenty pads. Edits must pass this before they index the list that
// twentyPads returns.
bool padIndex(int to) { return to >= 0 && size_t(to) < padsPerVenue; }

// Every edit first makes the list exactly twenty pads long.
std::vector<Pad>& twentyPads(Venue& v) {
  // A shorter list is filled up with default pads and a longer one loses its tail, so an index
  // that passed padIndex fits.
  v.pads.resize(padsPerVenue);
  return v.pads;
}

// The query parameter i as a pad index; a missing or malformed one reads as 0.
int padParam(const httplib::Request& req) {
  std::string text = req.get_param_value("i");
  int i = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
  // The whole text has to be a number: "7" gives 7, while "7x", an empty text and a number too big
  // for int give 0. "25" comes through as 25 and is left for padIndex to refuse.
  return ec == std::errc() && end == text.data() + text.size() ? i : 0;
}

}  // namespace

// Uses the same text as saveClip's size refusal, so the sender reads the same words whether the
// length or the counted bytes gave it away.
BodyLimit uploadBodyLimit() {
  return {maxClipBytes, 413, Json{{"ok", false}, {"error", clipTooLargeText}}.dump() + "\n", "application/json"};
}

Pads::Pads(Store& store, Engine& engine, Hub& hub, std::string clipsDir)
    : store_(store), engine_(engine), hub_(hub), clipsDir_(std::move(clipsDir)) {}

// The handlers capture this, so the Pads object must outlive the subsystem it returns.
Subsystem Pads::subsystem() {
  Subsystem s;
  s.name = "pads";
  s.commands = {
      {"introPlay", command<IntroArgs>([this](const IntroArgs& a) { return introPlay(a.id); })},
      {"introClear", command<IntroArgs>([this](const IntroArgs& a) { return introClear(a.id); })},
      {"padPlay", command<PadArgs>([this](const PadArgs& a) { return padPlay(a.to); })},
      {"padLabel", command<PadArgs>([this](const PadArgs& a) { return padLabel(a.to, a.name); })},
      {"padClear", command<PadArgs>([this](const PadArgs& a) { return padClear(a.to); })},
      {"padStopAll", command([this]() -> Result<> {
         padStopAll();
         return {};
       })},
  };
  return s;
}

Result<> Pads::padPlay(int to) {
  State st = store_.Snapshot();
  const Venue& v = activeVenue(st);
  // The order matters: the range and the list's real length are tested before the pad is read,
  // because a venue whose pads were never edited may hold fewer than twenty.
  if (!padIndex(to) || size_t(to) >= v.pads.size() || clipPath(clipsDir_, v.pads[size_t(to)].clip).empty())
    return fail(std::string(noSoundText));
  const Pad& p = v.pads[size_t(to)];
  hub_.send("tv", "pad", Json{{"op", "play"}, {"i", to}, {"url", "/clip/" + p.clip}, {"label", p.label}});
  return {};
}

Result<> Pads::padLabel(int to, const std::string& name) {
  if (!padIndex(to)) return fail(std::string(noPadText));
  // Trimmed first, so that blanks around the label do not count towards its length.
  std::string label = trim(name);
  if (auto ok = checkLength("label", label); !ok) return ok;
  return store_.Update([&](State& st) -> Result<> {
    auto& pads = twentyPads(activeVenue(st));
    // A blank label keeps the old one, and the command still succeeds.
    if (!label.empty()) pads[size_t(to)].label = label;
    return {};
  });
}

Result<> Pads::padClear(int to) {
  if (!padIndex(to)) return fail(std::string(noPadText));
  return store_.Update([&](State& st) -> Result<> {
    // Resets label, clip id and file name together; the clip's file stays in the store.
    twentyPads(activeVenue(st))[size_t(to)] = Pad{};
    return {};
  });
}

void Pads::padStopAll() { hub_.send("tv", "pad", Json{{"op", "stopall"}}); }

// Also works for introPadIndex, as it only searches the engine's list. The answer holds for the
// moment of the call.
bool Pads::padOn(int index) {
  auto on = engine_.padsOn();
  return std::find(on.begin(), on.end(), index) != on.end();
}

void Pads::serveClip(const httplib::Request& req, httplib::Response& res) const {
  velmora::serveClip(clipsDir_, req, res);
}

void Pads::refuseUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body,
                        const Result<>& why) {
  // Returning true asks for the next piece; false would stop the reading before the body's end.
  auto skip = [](const char*, size_t) { return true; };
  if (req.is_multipart_form_data())
    body([](const httplib::MultipartFormData&) { return true; }, skip);
  else
    body(skip);
  writeCommandAnswer(res, why);
}

std::string Pads::storeUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body,
                              const std::string& mime, std::string_view problemText) {
  if (req.is_multipart_form_data()) {
    refuseUpload(req, res, body, fail("send the sound itself as the body, not a form"));
    return {};
  }
  // Fits the library's reader to saveClip's ByteStream. What body returns becomes saveClip's sign
  // of whether the sound arrived whole.
  auto saved = saveClip(
      clipsDir_, [&](const ByteSink& sink) { return body([&](const char* d, size_t n) { return sink(d, n); }); }, mime);
  if (saved) return *saved;
  // Only a storage failure is this machine's trouble and is raised as a problem; a sound that is
  // empty, too large or cut short is just logged.
  if (saved.error().kind == ClipFailure::storage)
    problem("pads", "{}{}", problemText, saved.error().text);
  else
    logf("pads: an upload was refused: {}", saved.error().text);
  writeCommandAnswer(res, fail(saved.error().text));
  // The library marks a body that broke off as a bad request; a refusal of
  // the size says so in its status too.
  if (saved.error().kind == ClipFailure::tooLarge) res.status = 413;
  return {};
}

// Everything that can be judged from the query is checked before the body is stored, so a bad pad
// or name leaves no clip behind. The pad is changed last, when the clip it will name is already on
// the disk.
void Pads::padUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
  int i = padParam(req);
  std::string name = baseName(req.get_param_value("name"));
  if (!padIndex(i) || name.empty() || name == "." || name == "..")
    return refuseUpload(req, res, body, fail(std::string(noPadOrFileText)));
  if (auto ok = checkLength("name", name); !ok) return refuseUpload(req, res, body, ok);
  SoundType type = soundType(name);
  if (!type.sound) return refuseUpload(req, res, body, fail(std::string(notSoundText)));
  std::string clip = storeUpload(req, res, body, type.mime, "a pad sound couldn't be saved: ");
  if (clip.empty()) return;
  auto done = store_.Update([&](State& st) -> Result<> {
    // Replaces the whole pad, so a label given earlier with padLabel gives way to the new file's
    // stem.
    twentyPads(activeVenue(st))[size_t(i)] = Pad{std::string(stemOf(name)), clip, name};
    return {};
  });
  // Pads count from 0 in the code and from 1 in the log: index 0 is logged as pad 1.
  if (done) logf("pads: pad {} is now {}", i + 1, name);
  writeCommandAnswer(res, done);
}

}  // namespace velmora
