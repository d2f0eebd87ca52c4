#pragma once
// The event hub: fans server-sent events out to the open /events streams of
// one label ("control" or "tv"). Sending never waits for a page: each stream
// has a queue of 256 events or 16 MB, whichever is reached first, and a full
// queue drops the event for that stream.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/sync.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmora {

// One open stream's queue of formatted events.
class EventQueue {
 public:
  static constexpr size_t capacity = 256;
  // A page that stops reading must not hold hundreds of full views (a view
  // of a big show is over a megabyte).
  static constexpr size_t byteCapacity = 16u << 20;
  // Never waits; answers false when the queue is full and the event is dropped.
  bool offer(std::shared_ptr<const std::string> event);
  // Waits until an event arrives, the deadline passes or the queue is closed.
  std::optional<std::shared_ptr<const std::string>> take(std::chrono::steady_clock::time_point deadline);
  void close();

 private:
  Mutex mu_;
  CondVar cv_;
  std::deque<std::shared_ptr<const std::string>> events_ VELMORA_GUARDED_BY(mu_);
  size_t bytes_ VELMORA_GUARDED_BY(mu_) = 0;  // the sizes of the events held
  bool closed_ VELMORA_GUARDED_BY(mu_) = false;
};

class Hub {
 public:
  using SendFn = std::function<void(std::string_view event, const Json& payload)>;
  using Hello = std::function<void(const SendFn& sendHere)>;

  explicit Hub(std::chrono::milliseconds ping = std::chrono::seconds(15)) : ping_(ping) {}

  // Encodes once and offers the event to every stream with that label.
  void send(std::string_view label, std::string_view event, const Json& payload);
  // As send, for a payload already written as compact JSON text.
  void sendEncoded(std::string_view label, std::string_view event, std::string_view data);
  // Streams open under exactly that label.
  int count(std::string_view label) const;

  // The /events handler: retry line, the hello written straight to this
  // stream, then queued events and a ping comment every ping interval.
  void serve(std::string label, Hello hello, httplib::Response& res);

  static std::string format(std::string_view event, const Json& payload);
  static std::string formatEncoded(std::string_view event, std::string_view data);

  // A stream's queue, entered under the label until unsubscribed.
  std::shared_ptr<EventQueue> subscribe(const std::string& label);
  void unsubscribe(const std::shared_ptr<EventQueue>& q);

 private:
  void offerAll(std::string_view label, const std::shared_ptr<const std::string>& formatted);

  std::chrono::milliseconds ping_;
  mutable Mutex mu_;
  std::map<std::shared_ptr<EventQueue>, std::string> subs_ VELMORA_GUARDED_BY(mu_);
};

}  // namespace velmora
