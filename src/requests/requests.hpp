#pragma once
// Song requests from guests' phones: the phones' searches and requests that
// the relay link hands over, the host's answers from the control screen, and
// the requests member of the control view.
//
// Requests keeps no live state of its own: every change of the stored
// requests and of the rotation happens inside a store update, so the
// duplicate and limit checks and the append of one request are a single step
// that no other request can come between.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "engine/engine.hpp"
#include "library/library.hpp"
#include "show/state.hpp"
#include "show/store.hpp"

namespace velmora {

// A guest's name as it may go into the show: control characters (U+0000 to
// U+001F, U+007F to U+009F), "<" and ">" removed, blanks trimmed, at most the
// first 24 characters.
std::string cleanName(std::string_view name);
// Whether a name hides one of the rude words, after digits and symbols that
// stand in for letters are read as those letters and everything that is not
// a letter (blanks, dots, other digits) is dropped.
bool rudeName(std::string_view name);
// The words a guest's phone shows for a request's status; an approval sent
// again later goes without its place in line.
std::string statusWords(std::string_view status);

class Requests {
 public:
  // One page of KaraFun's search for a remote code (its digits) and a query,
  // as songs of the show ("kf" with their number, title and artist); start-up
  // gives it KaraFun's catalogue search.
  using KfFind = std::function<Result<std::vector<Song>>(const std::string& code, const std::string& query)>;

  Requests(Store& store, Engine& engine, const Library& lib, KfFind kfFind);

  // A phone's search: {items: [{src, id | kfId, title, artist}]}, at most 50.
  Json phoneSearch(const std::string& query);
  // A phone's request: {ok: true, rid} or {error: text for the guest}.
  Json phoneRequest(const std::string& name, const std::string& phone, const std::string& src, const std::string& libId,
                    const std::string& kfId, const std::string& title, const std::string& artist);
  // The relay's "req" message as phoneRequest's arguments; a member that is
  // missing or of the wrong type reads as empty.
  Json phoneMessage(const Json& msg);
  // The statuses of the requests answered in the last 12 hours, sent again
  // after the link reconnects.
  void resendStatuses();

  // The host's commands and the requests member of the control view.
  Subsystem subsystem();

  // Set before the engine is sealed. send carries a status to the relay
  // (nothing happens while the link is down); linkStatus is the link's
  // status text.
  std::function<void(const Json&)> send;
  std::function<std::string()> linkStatus;

 private:
  Result<> answer(const std::string& id, bool approve);
  // Puts an approved request's singer and song into the active venue's
  // rotation; answers the singer's place, "#3 in line".
  Result<std::string> addRequested(const Request& r);
  Result<> clear();
  Result<> newKey();
  void sendStatus(const Request& r, const std::string& words);

  Store& store_;
  Engine& engine_;
  const Library& lib_;
  const KfFind kfFind_;
};

}  // namespace velmora
