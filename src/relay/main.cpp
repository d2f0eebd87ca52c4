// velmora-relay: run it where both the host's laptop and the guests' phones
// can reach it (behind TLS on the internet), and give its address in
// Velmora's Settings.
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <gflags/gflags.h>

#include "relay/relay.hpp"

// The default is reachable from this machine only.
DEFINE_string(listen, "127.0.0.1:8089",
              "address and port to listen on (0.0.0.0:PORT or [::]:PORT for every interface; port 0: any free one)");
DEFINE_string(cert, "", "TLS certificate chain (PEM); with -key the relay speaks https and wss");
DEFINE_string(key, "", "TLS private key (PEM)");
DEFINE_int32(rooms, 5000, "most rooms (laptops) at once");
DEFINE_int32(phones, 100, "most phone connections in one room");
DEFINE_int32(rate, 20, "searches and requests per phone per minute");
DEFINE_int32(phonemsg, 16, "largest message from a phone, KiB");
DEFINE_int32(laptopmsg, 1024, "largest message from a laptop, KiB");
DEFINE_int32(handshake, 10, "seconds for a connection's TLS, HTTP and websocket handshakes");
DEFINE_int32(idle, 60, "seconds a phone may stay silent (it is pinged halfway)");
DEFINE_int32(forget, 60, "minutes after its laptop left that a room is forgotten");

namespace {

// Refuses zero as well as negative values, which the casts to size_t further down rely on.
bool positive(const char*, gflags::int32 v) { return v > 0; }

}  // namespace

int main(int argc, char** argv) {
  // Registered before the command line is parsed, so that a bad value such as -rooms=0 stops the
  // program there.
  for (auto* flag : {&FLAGS_rooms, &FLAGS_phones, &FLAGS_rate, &FLAGS_phonemsg, &FLAGS_laptopmsg, &FLAGS_handshake,
                     &FLAGS_idle, &FLAGS_forget})
    gflags::RegisterFlagValidator(flag, positive);
  gflags::SetUsageMessage(
      "velmora-relay [options]: the relay between Velmora and the guests' phones.\n"
      "Phones open http(s)://HOST:PORT/?k=ROOM; the laptop connects to /laptop.\n"
      "On the internet, run it behind TLS (-cert/-key, or a reverse proxy passing websockets).");
  gflags::ParseCommandLineFlags(&argc, &argv, true);

  velmora::RelayOptions o;
  // The last colon separates the port, because an IPv6 host has colons of its own: [::1]:8089
  // splits into [::1] and 8089.
  auto colon = FLAGS_listen.rfind(':');
  if (colon == std::string::npos) {
    fmt::print(stderr, "velmora-relay: -listen wants HOST:PORT, not {}\n", FLAGS_listen);
    return 2;
  }
  // Keeps the brackets of an IPv6 address, which the URL printed below needs; o.host loses them,
  // so [::1] becomes ::1.
  const std::string shown = FLAGS_listen.substr(0, colon);
  o.host = shown;
  if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
  try {
    // stoi throws when there is no number or it does not fit an int. The range check throws too,
    // so that every bad port ends in the one message below; 70000 would otherwise be cut to 4464
    // by the cast.
    int port = std::stoi(FLAGS_listen.substr(colon + 1));
    if (port < 0 || port > 65535) throw std::out_of_range("port");
    o.port = static_cast<uint16_t>(port);
  } catch (const std::exception&) {
    fmt::print(stderr, "velmora-relay: not a port in -listen {}\n", FLAGS_listen);
    return 2;
  }
  o.certFile = FLAGS_cert;
  o.keyFile = FLAGS_key;
  o.limits.rooms = FLAGS_rooms;
  o.limits.phonesPerRoom = FLAGS_phones;
  o.limits.ratePerMinute = FLAGS_rate;
  // Widened before multiplying, as an int product would overflow from 2097152 KiB upwards. The
  // default of 16 gives 16384 bytes.
  o.limits.phoneMessage = static_cast<size_t>(FLAGS_phonemsg) * 1024;
  o.limits.laptopMessage = static_cast<size_t>(FLAGS_laptopmsg) * 1024;
  o.limits.handshake = std::chrono::seconds(FLAGS_handshake);
  o.limits.phoneIdle = std::chrono::seconds(FLAGS_idle);
  o.limits.forget = std::chrono::minutes(FLAGS_forget);

  // The relay is already listening when this succeeds. A failure here exits with 1, while a
  // malformed -listen exits with 2.
  auto relay = velmora::Relay::open(o);
  if (!relay) {
    fmt::print(stderr, "velmora-relay: {}\n", relay.error().text);
    return 1;
  }
  // Asks the relay for the port instead of repeating the flag, so that with port 0 the line shows
  // the one really chosen.
  fmt::print("RELAY {}://{}:{}/\n", (*relay)->tls() ? "https" : "http", shown, (*relay)->port());
  // Output to a pipe or file is buffered, and run() does not return until stop, so without the
  // flush a reader would wait for this line.
  std::fflush(stdout);
  (*relay)->run();
  return 0;
}
