#pragma once
// Sound pads and singer intros: twenty pads per venue, each a label and a
// clip, and an intro clip per singer, remembered with the venue's regular of
// the same name. Both play on the TV page through its pad players (an intro
// as pad index 100), so a second press stops what sounds.
//
// Pads keeps no live state of its own: pad lists and intros change only
// inside store updates, plays read a store snapshot, and what sounds is the
// engine's padsOn (under the engine's lock).
#include <string>
#include <vector>

#include "base/error.hpp"
#include "engine/engine.hpp"
#include "shell/http_server.hpp"
#include "show/state.hpp"
#include "show/store.hpp"

namespace velmora {

inline constexpr int introPadIndex = 100;

// Gives the singer at index the intro clip (may be "") and keeps the matching
// regular in step; a singer with no regular gets one when the clip is set.
void setIntro(Venue& v, size_t singer, const std::string& clip);

// The body limit of both uploads: a sound over the clip limit is refused
// from its length, before any of it is read, with the uploads' JSON answer.
BodyLimit uploadBodyLimit();

class Pads {
 public:
  // clipsDir: the data folder's "clips".
  Pads(Store& store, Engine& engine, Hub& hub, std::string clipsDir);

  // The pad and intro commands, to join the engine at start-up.
  Subsystem subsystem();

  // POST /api/pad/upload?i=…&name=… and /api/intro/upload?singer=…&name=…,
  // the body the raw sound; answers {ok} or {ok:false, error}.
  void padUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body);
  void introUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body);
  // GET /clip/<id>.
  void serveClip(const httplib::Request& req, httplib::Response& res) const;

  // Whether the pad player at index sounds on the TV page (controller lights).
  bool padOn(int index);

  const std::string& clipsDir() const { return clipsDir_; }

 private:
  Result<> padPlay(int to);
  Result<> padLabel(int to, const std::string& name);
  Result<> padClear(int to);
  void padStopAll();
  Result<> introPlay(const std::string& singerId);
  Result<> introClear(const std::string& singerId);
  // Stores an upload's body as a clip; on failure writes the answer and
  // answers "" (a storage failure is also a problem, with problemText).
  std::string storeUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body,
                          const std::string& mime, std::string_view problemText);
  // Answers a refused upload. Its body is read first (the server's limit
  // bounds it): on a kept-alive connection the unread bytes would otherwise
  // be taken for the start of the next request.
  static void refuseUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& body,
                           const Result<>& why);

  Store& store_;
  Engine& engine_;
  Hub& hub_;
  const std::string clipsDir_;
};

}  // namespace velmora
