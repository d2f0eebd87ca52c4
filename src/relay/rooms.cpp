/*
 * Keeps the state of the relay's rooms and passes messages between each room's laptop and its
 * phones. A laptop is registered under its token, and its first state message creates or reclaims
 * a room, which phones can then join. A phone's search or request gets a relay-wide id and an
 * entry in waiting_, which lasts until the laptop replies, either side leaves or sweep gives up on
 * it. The maps hold raw Peer pointers, so laptopLeft and phoneLeft must run before a peer is
 * destroyed. Nothing here locks, so calls must not overlap.
 */
#include "relay/rooms.hpp"

#include <algorithm>
#include <utility>

namespace velmora {
namespace {

constexpr const char* noLaptop = "The KJ's laptop isn't connected right now.";
constexpr const char* slowDown = "Slow down a little - try again in a minute.";
constexpr const char* tooLong = "That message is too long.";
// I, O, 0 and 1 are absent, so roomCode refuses any text that contains them.
constexpr std::string_view codeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t codeLength = 6;
constexpr size_t phoneIdLength = 16;
// Request ids remembered per room for routing statuses; the laptop's own
// limits keep far fewer requests than this alive.
constexpr size_t ridsPerRoom = 1000;
constexpr auto rateWindow = std::chrono::seconds(60);
// A laptop that has not answered an exchange in this time will not.
constexpr auto waitLimit = std::chrono::seconds(120);

bool lowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Serialises once, so that a broadcast hands every phone the same string.
std::shared_ptr<const std::string> shared(const Json& j) { return std::make_shared<const std::string>(jsonText(j)); }

// The pointer leads into j and is valid only while j lives unchanged.
const Json* field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A missing field and one of another type both give an empty string, so callers need only one
// check.
std::string text(const Json& j, const char* key) {
  const Json* v = field(j, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Result<Json> parseObject(const std::string& s) {
  auto j = parseJson(s, 16);
  if (!j) return j;
  if (!j->is_object()) return fail("not an object");
  return j;
}

// What the phones see of the laptop's state: never its room code or anything
// the laptop did not mean for them.
Json phoneState(const Json& msg) {
  // Stays null when the laptop sends no list, which differs from an empty list. Entries that are
  // not strings are dropped: ["Ann", 3, "Bo"] becomes ["Ann", "Bo"].
  Json next = nullptr;
  if (const Json* v = field(msg, "next"); v && v->is_array()) {
    next = Json::array();
    for (const Json& name : *v)
      if (name.is_string()) next.push_back(name);
  }
  const Json* open = field(msg, "open");
  return Json{{"t", "state"},
              {"venue", text(msg, "venue")},
              {"welcome", text(msg, "welcome")},
              {"open", open && open->is_boolean() && open->get<bool>()},
              {"next", next}};
}

Json laptopNotice(bool online) { return Json{{"t", "laptop"}, {"online", online}}; }

}  // namespace

// Upper-case digits are refused rather than folded, unlike in phoneId.
bool validToken(const std::string& token) {
  return token.size() == 48 && std::all_of(token.begin(), token.end(), lowerHex);
}

// Returns the code in upper case, or an empty string if the text is malformed: "abc234" gives
// "ABC234", while "ABC10D" gives nothing because of the 1 and the 0.
std::string roomCode(const std::string& text) {
  if (text.size() != codeLength) return {};
  std::string code;
  for (char c : text) {
    char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (codeAlphabet.find(u) == std::string_view::npos) return {};
    code += u;
  }
  return code;
}

std::string phoneId(const std::string& text) {
  if (text.size() != phoneIdLength) return {};
  std::string id;
  for (char c : text) {
    char l = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!lowerHex(l)) return {};
    id += l;
  }
  return id;
}

Rooms::Rooms(RelayLimits limits, RelayClock now) : limits_(limits), now_(std::move(now)) {}

void Rooms::laptopJoined(Peer* laptop, const std::string& token) {
  // One live laptop per token: the newest wins, as after a reconnect the old
  // socket may linger until its own time limit.
  if (auto it = laptopOfToken_.find(token); it != laptopOfToken_.end()) {
    Peer* old = it->second;
    // Leaves before the new laptop is entered, so that the old one's open exchanges are answered
    // with an error. Its own later laptopLeft then finds no entry and does nothing.
    laptopLeft(old);
    old->close(closePolicy, "replaced");
  }
  // The code stays empty until the first state message, and until then replies and statuses are
  // ignored.
  laptops_[laptop] = LaptopSocket{token, {}};
  laptopOfToken_[token] = laptop;
}

void Rooms::laptopMessage(Peer* laptop, const std::string& s) {
  auto it = laptops_.find(laptop);
  if (it == laptops_.end()) return;
  auto msg = parseObject(s);
  if (!msg) return;
  std::string t = text(*msg, "t");
  if (t == "state")
    laptopState(laptop, it->second, *msg);
  else if (it->second.code.empty())
    return;
  else if (t == "reply")
    laptopReply(it->second, *msg);
  else if (t == "status")
    laptopStatus(it->second, *msg);
}

void Rooms::laptopState(Peer* laptop, LaptopSocket& l, const Json& msg) {
  std::string code = roomCode(text(msg, "key"));
  if (code.empty()) return;
  auto held = rooms_.find(code);
  if (held != rooms_.end() && held->second.token != l.token) {
    // laptopLeft erases the entry that l refers to, so l must not be used after it.
    laptopLeft(laptop);
    laptop->close(closePolicy, "room taken");
    return;
  }
  // A token moves to its new room code when the host makes a new one: the
  // old code, and every phone that came with it, stops working at once.
  if (auto bound = tokenRoom_.find(l.token); bound != tokenRoom_.end() && bound->second != code)
    dropRoom(bound->second);
  if (held == rooms_.end()) {
    // Checked after the old room was dropped, so a laptop that changes its code on a full relay
    // reuses its own place.
    if (rooms_.size() >= static_cast<size_t>(limits_.rooms)) {
      laptopLeft(laptop);
      laptop->close(closeTryLater, "relay full");
      return;
    }
    held = rooms_.emplace(code, Room{}).first;
    held->second.token = l.token;
    tokenRoom_[l.token] = code;
  }
  Room& room = held->second;
  l.code = code;
  // Must be worked out before the next assignment. It is true for a new room and for a laptop that
  // comes back.
  bool returned = room.laptop != laptop;
  room.laptop = laptop;
  auto state = shared(phoneState(msg));
  // Compares the serialised text, so a repeated identical state is not sent to the phones again.
  bool changed = !room.state || *room.state != *state;
  if (changed) {
    room.state = state;
    broadcast(room, state);
  }
  if (returned) broadcast(room, shared(laptopNotice(true)));
}

void Rooms::laptopReply(const LaptopSocket& l, const Json& msg) {
  const Json* id = field(msg, "id");
  if (!id || !id->is_number_unsigned()) return;
  auto w = waiting_.find(id->get<uint64_t>());
  // The ids are shared by all rooms, so this keeps a laptop from answering another room's
  // exchange.
  if (w == waiting_.end() || w->second.code != l.code) return;
  Waiting waiting = std::move(w->second);
  waiting_.erase(w);
  const Json* body = field(msg, "body");
  if (!body || !body->is_object()) return;
  if (auto rid = text(*body, "rid"); !rid.empty()) {
    auto p = phones_.find(waiting.phone);
    auto r = rooms_.find(l.code);
    // The first phone to get a rid keeps it. The phone's id is stored rather than its socket, so
    // statuses still arrive after the phone reconnects.
    if (p != phones_.end() && r != rooms_.end() && !r->second.ridPhone.contains(rid)) {
      Room& room = r->second;
      room.ridPhone[rid] = p->second.id;
      room.ridOrder.push_back(rid);
      // ridOrder lists the keys of ridPhone from oldest to newest; adding the 1001st forgets the
      // first, and later statuses for that one are dropped.
      if (room.ridOrder.size() > ridsPerRoom) {
        room.ridPhone.erase(room.ridOrder.front());
        room.ridOrder.pop_front();
      }
    }
  }
  // The pointer is still good, because phoneLeft removes a phone's waiting entries.
  waiting.phone->send(shared(Json{{"t", "reply"}, {"n", waiting.n}, {"body", *body}}));
}

void Rooms::laptopStatus(const LaptopSocket& l, const Json& msg) {
  auto r = rooms_.find(l.code);
  if (r == rooms_.end()) return;
  Room& room = r->second;
  std::string rid = text(msg, "rid");
  auto owner = room.ridPhone.find(rid);
  if (owner == room.ridPhone.end()) return;
  auto out = shared(Json{{"t", "status"}, {"rid", rid}, {"s", text(msg, "s")}, {"text", text(msg, "text")}});
  // One phone id may have several sockets open, and each of them gets the status.
  for (Peer* phone : room.phones)
    if (phones_.at(phone).id == owner->second) phone->send(out);
}

// Safe to call twice, as the second call finds no entry. The room and its phones stay, so the
// laptop can come back to them.
void Rooms::laptopLeft(Peer* laptop) {
  auto it = laptops_.find(laptop);
  if (it == laptops_.end()) return;
  LaptopSocket l = std::move(it->second);
  laptops_.erase(it);
  // Erased only if the token still points to this laptop, so a newer one keeps its entry.
  if (auto t = laptopOfToken_.find(l.token); t != laptopOfToken_.end() && t->second == laptop) laptopOfToken_.erase(t);
  auto r = rooms_.find(l.code);
  if (r == rooms_.end() || r->second.laptop != laptop) return;
  Room& room = r->second;
  room.laptop = nullptr;
  // sweep measures the time until the room is forgotten from here.
  room.goneAt = now_();
  broadcast(room, shared(laptopNotice(false)));
  // The exchanges this laptop will never answer.
  for (auto w = waiting_.begin(); w != waiting_.end();) {
    if (w->second.code == l.code) {
      replyError(w->second.phone, w->second.n, noLaptop);
      w = waiting_.erase(w);
    } else {
      ++w;
    }
  }
}

void Rooms::phoneJoined(Peer* phone, const std::string& code, const std::string& id) {
  auto r = rooms_.find(code);
  if (r == rooms_.end() || id.empty()) {
    phone->close(closeNoRoom, "room not open");
    return;
  }
  Room& room = r->second;
  if (room.phones.size() >= static_cast<size_t>(limits_.phonesPerRoom)) {
    phone->close(closeTryLater, "room full");
    return;
  }
  room.phones.insert(phone);
  // Sockets with the same id share one entry, and with it one rate limit.
  room.perPhone[id].sockets++;
  phones_[phone] = PhoneSocket{code, id};
  // The state is set in the same call that creates a room, so it is never null here.
  phone->send(room.state);
  if (!room.laptop) phone->send(shared(laptopNotice(false)));
}

// A sliding window with the oldest time in front. At 20 per minute the 21st message is refused
// until the first is 60 seconds old. Refused tries are not recorded, so they do not prolong the
// wait.
bool Rooms::allowed(Limiter& lim) {
  Time now = now_();
  while (!lim.times.empty() && now - lim.times.front() >= rateWindow) lim.times.pop_front();
  if (lim.times.size() >= static_cast<size_t>(limits_.ratePerMinute)) return false;
  lim.times.push_back(now);
  return true;
}

void Rooms::phoneMessage(Peer* phone, const std::string& s, bool overLimit) {
  auto p = phones_.find(phone);
  if (p == phones_.end()) return;
  auto msg = parseObject(s);
  if (!msg) return;
  const Json* n = field(*msg, "n");
  if (!n || !n->is_number_integer()) return;
  // Answered before the rate check, so an overlong message does not use up the phone's allowance.
  if (overLimit) {
    replyError(phone, *n, tooLong);
    return;
  }
  std::string t = text(*msg, "t");
  if (t != "search" && t != "req") return;
  // The room must exist, since dropRoom takes every phone out before it erases the room.
  Room& room = rooms_.at(p->second.code);
  if (!allowed(room.perPhone[p->second.id])) {
    replyError(phone, *n, slowDown);
    return;
  }
  if (!room.laptop) {
    replyError(phone, *n, noLaptop);
    return;
  }
  // Each phone picks its own n, so two may use the same one. The laptop sees only this id, and the
  // reply is matched back to n through waiting_.
  uint64_t id = nextId_++;
  Json out;
  if (t == "search") {
    out = Json{{"t", "search"}, {"id", id}, {"q", text(*msg, "q")}};
  } else {
    // Copies only the listed keys, and only strings and integers, so nothing else a phone puts in
    // the item reaches the laptop.
    Json item = Json::object();
    if (const Json* given = field(*msg, "item"); given && given->is_object())
      for (const char* key : {"src", "id", "kfId", "title", "artist"})
        if (const Json* v = field(*given, key); v && (v->is_string() || v->is_number_integer())) item[key] = *v;
    // The phone id comes from the socket's own entry, not from the message, so a phone cannot name
    // another one here.
    out = Json{{"t", "req"}, {"id", id}, {"name", text(*msg, "name")}, {"phone", p->second.id}, {"item", item}};
  }
  waiting_[id] = Waiting{p->second.code, phone, *n, now_()};
  room.laptop->send(shared(out));
}

void Rooms::phoneLeft(Peer* phone) {
  auto p = phones_.find(phone);
  if (p == phones_.end()) return;
  if (auto r = rooms_.find(p->second.code); r != rooms_.end()) {
    r->second.phones.erase(phone);
    // The entry stays at zero sockets, so reconnecting does not reset the rate limit; sweep
    // removes it later.
    r->second.perPhone[p->second.id].sockets--;
  }
  phones_.erase(p);
  std::erase_if(waiting_, [phone](const auto& w) { return w.second.phone == phone; });
}

// Takes the code by value because laptopState passes the string held in tokenRoom_, which is
// erased below while the code is still needed.
void Rooms::dropRoom(std::string code) {
  auto r = rooms_.find(code);
  if (r == rooms_.end()) return;
  // Moved out first, as phoneLeft erases from the room's own set and would upset a loop over it.
  std::set<Peer*> phones = std::move(r->second.phones);
  for (Peer* phone : phones) {
    phoneLeft(phone);
    phone->close(closeNoRoom, "room not open");
  }
  if (auto t = tokenRoom_.find(r->second.token); t != tokenRoom_.end() && t->second == code) tokenRoom_.erase(t);
  std::erase_if(waiting_, [&code](const auto& w) { return w.second.code == code; });
  rooms_.erase(code);
}

void Rooms::sweep() {
  Time now = now_();
  // Collected first, because dropRoom erases from rooms_ and must not do so during this loop.
  std::vector<std::string> gone;
  for (auto& [code, room] : rooms_) {
    if (!room.laptop && now - room.goneAt >= limits_.forget) {
      gone.push_back(code);
      continue;
    }
    // Forgets a phone once it has no socket and its last counted message has left the rate window,
    // when a fresh entry would allow just as much.
    std::erase_if(room.perPhone, [now](const auto& e) {
      return e.second.sockets == 0 && (e.second.times.empty() || now - e.second.times.back() >= rateWindow);
    });
  }
  for (const std::string& code : gone) dropRoom(code);
  for (auto w = waiting_.begin(); w != waiting_.end();) {
    if (now - w->second.at >= waitLimit) {
      // With the entry gone, a reply that comes after all is ignored by laptopReply.
      replyError(w->second.phone, w->second.n, noLaptop);
      w = waiting_.erase(w);
    } else {
      ++w;
    }
  }
}

void Rooms::replyError(Peer* phone, const Json& n, const char* text) {
  phone->send(shared(Json{{"t", "reply"}, {"n", n}, {"body", Json{{"error", text}}}}));
}

void Rooms::broadcast(Room& room, const std::shared_ptr<const std::string>& text) {
  // Loops over the live set, so send must not lead back into phoneLeft during the call.
  for (Peer* phone : room.phones) phone->send(text);
}

}  // namespace velmora
