#pragma once
// The relay's rooms: which laptop holds which room code, the phones in each
// room, the exchanges waiting for a laptop's reply and the request ids that
// route a status back to its phone. Everything here runs on the relay's one
// network thread, so nothing is locked; the sockets reach it through Peer.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/json.hpp"

namespace velmora {

using RelayClock = std::function<std::chrono::steady_clock::time_point()>;

struct RelayLimits {
  int rooms = 5000;
  int phonesPerRoom = 100;
  int ratePerMinute = 20;  // searches and requests per phone
  size_t phoneMessage = 16 * 1024;
  size_t laptopMessage = 1024 * 1024;
  std::chrono::seconds handshake{10};
  std::chrono::seconds phoneIdle{60};
  // Laptops read with a time limit of their own per frame (90 s); a ping this
  // often keeps a quiet room's link alive.
  std::chrono::milliseconds laptopPing{20000};
  std::chrono::seconds forget{3600};  // a room without its laptop this long is forgotten
};

// A websocket as the rooms see it. send queues a text frame; close ends the
// socket with a close frame of that code and reason.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void send(std::shared_ptr<const std::string> text) = 0;
  virtual void close(uint16_t code, const std::string& reason) = 0;
};

// Close codes the rooms use towards phones and laptops.
inline constexpr uint16_t closeTryLater = 1013;
inline constexpr uint16_t closePolicy = 1008;
inline constexpr uint16_t closeNoRoom = 4404;

bool validToken(const std::string& token);
// The room code as a phone gives it, upper-cased; empty when it cannot be one.
std::string roomCode(const std::string& text);
// The phone's id as its page gives it, lower-cased; empty when it cannot be one.
std::string phoneId(const std::string& text);

class Rooms {
 public:
  Rooms(RelayLimits limits, RelayClock now);

  const RelayLimits& limits() const { return limits_; }
  bool roomExists(const std::string& code) const { return rooms_.contains(code); }
  size_t roomCount() const { return rooms_.size(); }
  // Whether another laptop may connect now (the live laptops are bounded by
  // the rooms limit).
  bool laptopWelcome() const { return laptops_.size() < static_cast<size_t>(limits_.rooms); }

  void laptopJoined(Peer* laptop, const std::string& token);
  void laptopMessage(Peer* laptop, const std::string& text);
  void laptopLeft(Peer* laptop);

  // A phone that may not join is closed here.
  void phoneJoined(Peer* phone, const std::string& code, const std::string& id);
  // tooLong: the socket read more than the phone's message limit (text then
  // holds what was read, to find its n).
  void phoneMessage(Peer* phone, const std::string& text, bool tooLong);
  void phoneLeft(Peer* phone);

  // Forgets rooms whose laptop has been gone too long, and stale exchanges and
  // rate records. Run every minute by the server.
  void sweep();

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct PhoneSocket {
    std::string code;
    std::string id;
  };
  struct Limiter {
    std::deque<Time> times;
    int sockets = 0;
  };
  struct Room {
    std::string token;
    Peer* laptop = nullptr;
    Time goneAt{};
    std::shared_ptr<const std::string> state;
    std::set<Peer*> phones;
    std::map<std::string, Limiter> perPhone;
    std::map<std::string, std::string> ridPhone;  // request id → phone id
    std::deque<std::string> ridOrder;             // oldest first, to bound ridPhone
  };
  struct Waiting {
    std::string code;
    Peer* phone;
    Json n;
    Time at;
  };
  struct LaptopSocket {
    std::string token;
    std::string code;  // empty until its first state
  };

  void laptopState(Peer* laptop, LaptopSocket& l, const Json& msg);
  void laptopReply(const LaptopSocket& l, const Json& msg);
  void laptopStatus(const LaptopSocket& l, const Json& msg);
  // By value: callers pass codes held in the maps it erases from.
  void dropRoom(std::string code);
  void replyError(Peer* phone, const Json& n, const char* text);
  void broadcast(Room& room, const std::shared_ptr<const std::string>& text);
  bool allowed(Limiter& lim);

  RelayLimits limits_;
  RelayClock now_;
  uint64_t nextId_ = 1;
  std::map<std::string, Room> rooms_;
  std::map<std::string, std::string> tokenRoom_;  // token → its room code
  std::map<Peer*, LaptopSocket> laptops_;
  std::map<std::string, Peer*> laptopOfToken_;
  std::map<Peer*, PhoneSocket> phones_;
  std::map<uint64_t, Waiting> waiting_;
};

}  // namespace velmora
