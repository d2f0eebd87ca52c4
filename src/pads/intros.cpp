// Singer intros: the intro commands, the intro upload and the regulars that
// remember each singer's intro.
#include <httplib.h>

#include <filesystem>

#include "base/strings.hpp"
#include "pads/clips.hpp"
#include "pads/pads.hpp"
#include "platform/files.hpp"
#include "shell/http_answers.hpp"
#include "shell/log.hpp"

namespace velmora {

namespace {

constexpr std::string_view nobodyText = "nobody to introduce";
// This and the next text are appended straight to the singer's name, hence the leading blank here
// and the "'s" there.
constexpr std::string_view noIntroText = " has no intro yet - click ♪ on their row to give them one";
constexpr std::string_view missingText = "'s intro sound is missing - give them a new one";
constexpr std::string_view notSoundText = "that isn't a sound file (mp3, wav, m4a…)";
constexpr std::string_view notInRotationText = "that singer isn't in the rotation";

// A singer and a regular are the same person when their names match with
// surrounding blanks and letter case aside.
bool sameName(const std::string& a, const std::string& b) { return iequals(trim(a), trim(b)); }

std::optional<size_t> singerIndex(const Venue& v, const std::string& id) {
  for (size_t i = 0; i < v.singers.size(); ++i)
    if (v.singers[i].id == id) return i;
  return std::nullopt;
}

}  // namespace

// Changes the venue in place, so call it on the state inside a store update. An index past the
// list throws from at(). Only the first regular with a matching name is changed, and clearing
// empties that regular's copy along with the singer's.
void setIntro(Venue& v, size_t singer, const std::string& clip) {
  Singer& s = v.singers.at(singer);
  s.intro = clip;
  for (auto& r : v.regulars)
    if (sameName(r.name, s.name)) {
      r.intro = clip;
      return;
    }
  // Reached only when no regular matched; the test keeps clearing an intro from adding a regular
  // without one.
  if (!clip.empty()) {
    Regular r;
    r.name = s.name;
    r.intro = clip;
    v.regulars.push_back(std::move(r));
  }
}

Result<> Pads::introPlay(const std::string& singerId) {
  // An empty id stands for the singer the engine says is up; if that is empty too, the command
  // fails with nobodyText.
  std::string id = singerId.empty() ? engine_.upSingerID() : singerId;
  // v and s below refer into this local copy, so it has to live until the message is sent.
  State st = store_.Snapshot();
  const Venue& v = activeVenue(st);
  auto at = id.empty() ? std::nullopt : singerIndex(v, id);
  if (!at) return fail(std::string(nobodyText));
  const Singer& s = v.singers[*at];
  std::string clip = s.intro.empty() ? introOf(v, s.name) : s.intro;
  std::string path = clipPath(clipsDir_, clip);
  // Covers both a singer with no clip id and an id that clipPath refuses.
  if (path.empty()) return fail(s.name + std::string(noIntroText));
  std::error_code ec;
  // With ec passed in, a failed lookup does not throw; it counts as a missing file.
  if (!std::filesystem::is_regular_file(platform::pathOf(path), ec)) return fail(s.name + std::string(missingText));
  logf("show: intro for {}", s.name);
  hub_.send("tv", "pad",
            Json{{"op", "play"}, {"i", introPadIndex}, {"url", "/clip/" + clip}, {"label", "intro: " + s.name}});
  return {};
}

Result<> Pads::introClear(const std::string& singerId) {
  return store_.Update([&](State& st) -> Result<> {
    Venue& v = activeVenue(st);
    // An id that is not in the rotation changes nothing and still answers success.
    if (auto at = singerIndex(v, singerId)) setIntro(v, *at, "");
    return {};
  });
}

// The name is checked before the body is stored, so a refused file never becomes a clip. The
// singer is looked up only afterwards, inside the update, since the rotation can change while the
// sound is arriving; if the singer is gone by then, the answer is an error and the stored clip
// stays in the folder.
void Pads::introUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body) {
  std::string singerId = req.get_param_value("singer");
  std::string name = baseName(req.get_param_value("name"));
  SoundType type = soundType(name);
  if (name.empty() || !type.sound) return refuseUpload(req, res, body, fail(std::string(notSoundText)));
  if (auto ok = checkLength("name", name); !ok) return refuseUpload(req, res, body, ok);
  std::string clip = storeUpload(req, res, body, type.mime, "an intro couldn't be saved: ");
  // storeUpload has already written the answer here; a second one must not follow.
  if (clip.empty()) return;
  std::string singer;
  auto done = store_.Update([&](State& st) -> Result<> {
    Venue& v = activeVenue(st);
    auto at = singerIndex(v, singerId);
    if (!at) return fail(std::string(notInRotationText));
    setIntro(v, *at, clip);
    singer = v.singers[*at].name;
    return {};
  });
  if (done) logf("show: {}'s intro is now {}", singer, name);
  writeCommandAnswer(res, done);
}

}  // namespace velmora
