// Load on a running velmora-relay (bench/relay_rooms.sh starts it): ROOMS
// laptops, each answering searches at once, and PHONES phones in each room,
// every phone searching once a PERIOD. Reports the relay's resident memory per
// room (from /proc) and the phones' round trips phone → relay → laptop →
// relay → phone. All on 127.0.0.1; the clients bind their own source ports
// (10000 and up, below the ephemeral range) so that more connections than the
// ephemeral range holds can reach the relay's one port.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

// Run only from main's thread, so handlers never overlap and the globals below need no lock.
asio::io_context io{1};
uint16_t relayPort = 0;
uint16_t nextSourcePort = 10000;
int failures = 0;

long rssKiB(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The room number in base 32, lowest digit first: 33 gives BBAAAA. Laptops and phones both get
// their code here, so the same number leads them to the same room.
std::string roomCode(int i) {
  const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  for (int k = 0; k < 6; ++k, i /= 32) code += alphabet[i % 32];
  return code;
}

// A socket bound to the next free source port on the loopback.
bool openBound(tcp::socket& s) {
  // Each port gets one try, as the counter moves on even if the bind fails. 10000 to 32767 leaves
  // room for at most 22768 connections in a run.
  while (nextSourcePort < 32768) {
    beast::error_code ec;
    if (s.is_open()) s.close(ec);
    s.open(tcp::v4(), ec);
    // Lets a run bind ports that an earlier run's closed connections still hold in TIME_WAIT.
    s.set_option(asio::socket_base::reuse_address(true), ec);
    s.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), nextSourcePort++), ec);
    if (!ec) return true;
  }
  return false;
}

// One WebSocket connection: start binds, connects and shakes hands, then opened is called and the
// read loop begins, passing JSON objects to message. Pending operations hold a shared_ptr to the
// client, so it must be made with make_shared, and start can't be called from a constructor.
class Client : public std::enable_shared_from_this<Client> {
 public:
  virtual ~Client() = default;
  void start(std::string target) {
    target_ = std::move(target);
    auto& sock = beast::get_lowest_layer(ws_).socket();
    if (!openBound(sock)) return fail("no source port");
    sock.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), relayPort),
                       [self = shared_from_this()](beast::error_code ec) {
                         if (ec) return self->fail(ec.message());
                         beast::error_code ignored;
                         beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
                         self->ws_.async_handshake("127.0.0.1", self->target_, [self](beast::error_code ec) {
                           if (ec) return self->fail(ec.message());
                           self->opened();
                           self->read();
                         });
                       });
  }
  // Beast allows one write at a time on a stream, so only a text that finds the queue empty starts
  // one; the write handler takes up the rest. A text stays at the front until its write ends,
  // because the buffer only points at it; adding to the back of a deque doesn't move it.
  void send(std::string text) {
    out_.push_back(std::move(text));
    if (out_.size() == 1) write();
  }

 protected:
  virtual void opened() = 0;
  virtual void message(const Json& m) = 0;
  void fail(const std::string& why) {
    if (failures++ < 5) fmt::print(stderr, "a client failed: {}\n", why);
  }

 private:
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->fail(ec.message());
      // With exceptions off, bad JSON comes back as a discarded value, which is no object and is
      // passed over.
      auto m = Json::parse(beast::buffers_to_string(self->buf_.data()), nullptr, false);
      self->buf_.consume(self->buf_.size());
      if (m.is_object()) self->message(m);
      self->read();
    });
  }
  void write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->out_.pop_front();
      if (ec) return self->fail(ec.message());
      if (!self->out_.empty()) self->write();
    });
  }

  websocket::stream<beast::tcp_stream> ws_{io};
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
  std::string target_;
};

// A laptop that answers every search at once with five songs.
class Laptop : public Client {
 public:
  Laptop(std::string code, std::function<void()> ready) : code_(std::move(code)), ready_(std::move(ready)) {}

 protected:
  void opened() override {
    send(Json{{"t", "state"},
              {"key", code_},
              {"next", {"Ann", "Bob", "Cleo"}},
              {"open", true},
              {"venue", "The Anchor"},
              {"welcome", "Sing something!"}}
             .dump());
    // Called when the state is queued, not when the relay has it, which is why main pauses before
    // the phones.
    ready_();
  }
  void message(const Json& m) override {
    if (m.value("t", "") != "search") return;
    Json items = Json::array();
    for (int i = 0; i < 5; ++i)
      items.push_back(
          {{"src", "file"}, {"id", fmt::format("song{}", i)}, {"title", "Dancing Queen"}, {"artist", "ABBA"}});
    // Echoes the id of the search, which has to be there: operator[] on a const object may not be
    // asked for a missing key.
    send(Json{{"t", "reply"}, {"id", m["id"]}, {"body", {{"items", items}}}}.dump());
  }

 private:
  std::string code_;
  std::function<void()> ready_;
};

std::vector<double> trips;  // ms
int searchesLeft = 0;
std::chrono::seconds period{60};
std::mt19937 rng(42);

class Phone : public Client {
 public:
  Phone(int rounds, std::function<void()> joined) : rounds_(rounds), joined_(std::move(joined)), timer_(io) {}
  // Searches begin once every phone is in: the first at a random point of
  // the period, then one a period.
  void begin() {
    // The bounds are inclusive, so 60 s gives 0 to 59999 ms. The period must be at least 1 s, or
    // the upper bound falls below the lower.
    std::uniform_int_distribution<int> at(0, int(std::chrono::milliseconds(period).count()) - 1);
    schedule(std::chrono::milliseconds(at(rng)));
  }

 protected:
  void opened() override {}
  void message(const Json& m) override {
    std::string t = m.value("t", "");
    if (t == "state" && !joined) {
      joined = true;
      joined_();
    } else if (t == "reply" && m.value("n", 0) == n_) {
      // A reply to an older search doesn't get here, as sentAt_ holds only the latest start.
      trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt_).count());
      --searchesLeft;
      if (searchesLeft == 0) io.stop();
    }
  }

 private:
  void schedule(Clock::duration after) {
    // With 2 rounds, begin and the first timer each arm a search; the third call finds 0 and
    // stops.
    if (rounds_-- <= 0) return;
    timer_.expires_after(after);
    timer_.async_wait([self = std::static_pointer_cast<Phone>(shared_from_this())](beast::error_code ec) {
      if (ec) return;
      self->sentAt_ = Clock::now();
      self->send(Json{{"t", "search"}, {"q", "queen"}, {"n", ++self->n_}}.dump());
      // Counted from this search, not from its answer, so a slow relay doesn't thin out the load.
      self->schedule(period);
    });
  }

 public:
  bool joined = false;

 private:
  int rounds_;
  std::function<void()> joined_;
  asio::steady_timer timer_;
  int n_ = 0;
  Clock::time_point sentAt_;
};

double pct(const std::vector<double>& v, double p) { return v.empty() ? 0 : v[size_t(p * double(v.size() - 1))]; }

}  // namespace

// Runs io three times: laptops connect, phones join, phones search. Counters stop the runs, and
// the relay's memory is read before, between and after them.
int main(int argc, char** argv) {
  if (argc < 6) {
    fmt::print(stderr, "usage: bench_relay_rooms PORT RELAY_PID ROOMS PHONES PERIOD_S [ROUNDS]\n");
    return 2;
  }
  relayPort = uint16_t(std::stoi(argv[1]));
  std::string pid = argv[2];
  int rooms = std::stoi(argv[3]);
  int phonesPerRoom = std::stoi(argv[4]);
  period = std::chrono::seconds(std::stoi(argv[5]));
  int rounds = argc > 6 ? std::stoi(argv[6]) : 1;

  long rssEmpty = rssKiB(pid);
  int laptopsReady = 0;
  std::vector<std::shared_ptr<Laptop>> laptops;
  std::vector<std::shared_ptr<Phone>> phones;
  // Connections go up a window at a time rather than all at once, so that the
  // listen queue never overflows.
  constexpr int window = 200;
  int total = rooms * phonesPerRoom;
  int started = 0, joined = 0;
  auto t0 = Clock::now();
  // Starts one phone. main calls it 200 times, and then a joining phone starts the next, so no
  // more than 200 are connecting at once. With 50 phones to a room, phone 120 goes to room 2.
  std::function<void()> startPhone = [&] {
    if (started >= total) return;
    int i = started++;
    auto p = std::make_shared<Phone>(rounds, [&] {
      if (++joined == total) io.stop();
      startPhone();
    });
    phones.push_back(p);
    p->start(fmt::format("/phone?k={}&p={:016x}", roomCode(i / phonesPerRoom), i));
  };
  for (int r = 0; r < rooms; ++r) {
    auto l = std::make_shared<Laptop>(roomCode(r), [&] {
      if (++laptopsReady == rooms) io.stop();
    });
    laptops.push_back(l);
    l->start(fmt::format("/laptop?token={:048x}", r + 1));
  }
  io.run();
  // stop leaves the context stopped; without this the next run would return at once.
  io.restart();
  // The relay takes each state before the phones come; a short pause is
  // plenty for a few thousand small messages on the loopback.
  asio::steady_timer settle(io, std::chrono::seconds(2));
  settle.wait();
  long rssRooms = rssKiB(pid);
  for (int k = 0; k < window; ++k) startPhone();
  io.run();
  io.restart();
  // Counted from before the laptops connect, so it includes them and the two-second pause.
  double joinSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  long rssPhones = rssKiB(pid);

  searchesLeft = joined * rounds;
  for (auto& p : phones)
    if (p->joined) p->begin();
  io.run();
  long rssEnd = rssKiB(pid);
  std::sort(trips.begin(), trips.end());

  fmt::print("rooms {} (laptops ready {}), phones joined {} of {} in {:.1f} s, client failures {}\n", rooms,
             laptopsReady, joined, total, joinSeconds, failures);
  fmt::print("relay RSS: {} KiB empty, {} KiB with the rooms, {} KiB with the phones, {} KiB after the searches\n",
             rssEmpty, rssRooms, rssPhones, rssEnd);
  // The first figure covers laptops and phones together; the second starts from the reading with
  // the laptops already in, so it covers the phones alone.
  fmt::print("per room with its {} phones: {:.1f} KiB (per phone {:.2f} KiB)\n", phonesPerRoom,
             double(rssPhones - rssEmpty) / rooms, double(rssPhones - rssRooms) / std::max(joined, 1));
  fmt::print("round trips {}: median {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms\n", trips.size(), pct(trips, 0.5),
             pct(trips, 0.99), trips.empty() ? 0 : trips.back());
  return 0;
}
