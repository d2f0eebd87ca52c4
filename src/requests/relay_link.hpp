#pragma once
// The program's side of the relay link: one websocket connection to the relay
// service the host names in Settings, through which the phones' searches and
// requests arrive and the answers, the room's state and the requests'
// statuses leave. The relay token rides in the connection's address and is a
// secret: neither the address nor the token is ever logged or shown.
//
// Locks: mu_ guards the connection, the status text and the last state
// message sent; it is never held while writing to the network. The
// connection keeps its own write lock so that frames from different tasks
// stay whole. Reads happen only in run()'s task.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/sync.hpp"
#include "engine/engine.hpp"
#include "show/state.hpp"
#include "show/store.hpp"

namespace velmora {

// The relay address as typed: blanks trimmed, one trailing "/" dropped, and
// "https://" put in front of a non-empty address without "://".
std::string relayAddr(std::string_view typed);
// The phones' address of the room: the relay address + "/?k=" + the room code
// while requests are on and both are set; otherwise empty.
std::string requestURL(const Settings& s);
// The websocket address of a relay address: its first "https://" becomes
// "wss://", then its first "http://" "ws://", then "/laptop?token=" + token.
std::string relaySocketAddr(const std::string& addr, const std::string& token);
// A websocket address taken apart: TLS for wss (and https), the port the
// scheme's when none is written.
struct RelayTarget {
  bool tls = false;
  std::string host;        // without brackets or port: the name the certificate must carry
  std::string port;        // written or the scheme's
  std::string hostHeader;  // as written in the address
  std::string path;        // path and query, from "/"
};
Result<RelayTarget> relayTarget(std::string_view url);
// 6 characters of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789", each by the low 5 bits
// of one byte of the secure random source.
std::string newRoomKey();
// Makes the relay token (48 hex digits) and the room code when missing, in
// one store update; nothing changes when both are there.
Result<> relaySetup(Store& store);
// The status text of a failed connect: "can't reach the relay: " + the cause
// cut to its first 90 bytes, with "…" when it was longer.
std::string relayFailure(std::string_view cause);

class RelayLink {
 public:
  struct Options {
    std::string version;                                   // the program's, for the User-Agent
    std::chrono::milliseconds dialLimit{12000};            // connect, TLS and upgrade together
    std::chrono::milliseconds readLimit{90000};            // per frame
    std::chrono::milliseconds writeLimit{10000};           // per message
    std::chrono::milliseconds pingEvery{25000};            // the keep-alive message
    std::string verifyFile;                                // trusted roots for wss; empty: the system's
    std::function<void(std::chrono::milliseconds)> sleep;  // the loop's waits; empty: a real sleep
  };

  RelayLink(Store& store, Engine& engine, Options o);
  ~RelayLink();
  RelayLink(const RelayLink&) = delete;
  RelayLink& operator=(const RelayLink&) = delete;

  // Writes the message as one text frame when connected; a failed write
  // closes the connection (the read loop then reconnects). Not connected:
  // nothing.
  void send(const Json& msg) VELMORA_EXCLUDES(mu_);
  // "off", "connecting", "online", "reconnecting" or "can't reach the relay: …".
  std::string status() VELMORA_EXCLUDES(mu_);
  // Sends the room's state when connected and it differs from the last one
  // sent on this connection. Called after every push of the views.
  void pushState() VELMORA_EXCLUDES(mu_);
  // The link's loop: connect, answer, reconnect. Returns only after stop().
  void run() VELMORA_EXCLUDES(mu_);
  // Ends run() at its next wait and closes a live connection (shut-down and
  // tests).
  void stop() VELMORA_EXCLUDES(mu_);

  // Set before run() starts. onSearch answers a phone's search words,
  // onRequest an incoming "req" message (keys in their canonical spelling,
  // values as they came), onConnected runs after every connect.
  std::function<Json(const std::string& q)> onSearch;
  std::function<Json(const Json& req)> onRequest;
  std::function<void()> onConnected;

  // Joins the engine: the state after every push, and the TV's `reqUrl`
  // (requestURL) while the link is online.
  Subsystem subsystem();

  struct Conn;

 private:
  void setStatus(const std::string& s) VELMORA_EXCLUDES(mu_);
  bool stopped() VELMORA_EXCLUDES(mu_);
  void pause(std::chrono::milliseconds d) VELMORA_EXCLUDES(mu_);
  Result<std::shared_ptr<Conn>> dial(const std::string& url);
  // One connection's life from a successful dial to its end.
  void serve(const std::shared_ptr<Conn>& c) VELMORA_EXCLUDES(mu_);
  void handle(const std::shared_ptr<Conn>& c, const std::string& text) VELMORA_EXCLUDES(mu_);
  std::string stateText();

  Store& store_;
  Engine& engine_;
  const Options opt_;

  Mutex pushMu_;  // makes pushState one at a time; taken before mu_
  Mutex mu_;
  std::shared_ptr<Conn> conn_ VELMORA_GUARDED_BY(mu_);
  std::string status_ VELMORA_GUARDED_BY(mu_) = "off";
  std::string lastState_ VELMORA_GUARDED_BY(mu_);
  bool stopping_ VELMORA_GUARDED_BY(mu_) = false;
  int searches_ VELMORA_GUARDED_BY(mu_) = 0;  // phone searches in their own tasks
  CondVar wake_;
};

}  // namespace velmora
