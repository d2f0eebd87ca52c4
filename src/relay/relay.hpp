#pragma once
// velmora-relay: the meeting point of the host's laptop and the guests'
// phones. It serves the phones' page, accepts laptops on /laptop and phones on
// /phone, and carries searches, requests, replies and statuses between them.
// One network thread runs it all.
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "relay/rooms.hpp"

namespace velmora {

struct RelayOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 8089;           // 0: any free port
  std::string certFile, keyFile;  // both given: TLS
  RelayLimits limits;
  RelayClock now;  // empty: the steady clock
};

class Relay {
 public:
  // Listens at once; fails with the reason when the address or the
  // certificate cannot be used.
  static Result<std::unique_ptr<Relay>> open(RelayOptions options);
  ~Relay();

  uint16_t port() const;
  bool tls() const;
  // Serves on the calling thread until stop.
  void run();
  // From any thread.
  void stop();
  // Runs the minutely sweep now, on the network thread, and waits for it
  // (for tests with a clock of their own).
  void sweep();

  struct Impl;

 private:
  explicit Relay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
