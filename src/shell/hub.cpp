/*
 * Turns each event into server-sent-event text once and shares that one immutable string among the
 * queues of the matching streams, so a sender does no socket writes. Each connection subscribes a
 * queue, and the HTTP library then calls its content provider again and again, each call writing
 * at most one queued event or a ping once the opening is done. The hub's lock guards the map of
 * queues and each queue has a lock of its own; where both are held, the hub's is taken first.
 */
#include "shell/hub.hpp"

#include <httplib.h>

#include <fmt/format.h>

namespace velmora {

namespace {
// The longest wait of one provider call. With the default ping of 15 seconds, a quiet stream wakes
// about 75 times between pings.
constexpr auto goneCheck = std::chrono::milliseconds(200);
}  // namespace

bool EventQueue::offer(std::shared_ptr<const std::string> event) {
  {
    MutexLock lock(mu_);
    // The event must fit whole: with 16,000,000 bytes held, one of 1,000,000 is refused because
    // the sum passes 16,777,216, while a smaller one may still get in.
    if (closed_ || events_.size() >= capacity || bytes_ + event->size() > byteCapacity) return false;
    // Counted before the move below, which empties the pointer.
    bytes_ += event->size();
    events_.push_back(std::move(event));
  }
  cv_.notifyOne();
  return true;
}

std::optional<std::shared_ptr<const std::string>> EventQueue::take(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mu_);
  cv_.waitFor(mu_, deadline - std::chrono::steady_clock::now(),
              [&]() VELMORA_REQUIRES(mu_) { return closed_ || !events_.empty(); });
  // Closing discards nothing: events still queued are handed out first. An empty answer means that
  // the time ran out or that the queue is closed and drained.
  if (events_.empty()) return std::nullopt;
  auto e = std::move(events_.front());
  events_.pop_front();
  bytes_ -= e->size();
  return e;
}

void EventQueue::close() {
  {
    MutexLock lock(mu_);
    closed_ = true;
  }
  cv_.notifyAll();
}

std::string Hub::format(std::string_view event, const Json& payload) {
  std::string data;
  try {
    data = jsonText(payload);
  } catch (const Json::exception&) {
    data.clear();  // an encoding failure gives empty data
  }
  return formatEncoded(event, data);
}

std::string Hub::formatEncoded(std::string_view event, std::string_view data) {
  return fmt::format("event: {}\ndata: {}\n\n", event, data);
}

void Hub::send(std::string_view label, std::string_view event, const Json& payload) {
  offerAll(label, std::make_shared<const std::string>(format(event, payload)));
}

void Hub::sendEncoded(std::string_view label, std::string_view event, std::string_view data) {
  offerAll(label, std::make_shared<const std::string>(formatEncoded(event, data)));
}

void Hub::offerAll(std::string_view label, const std::shared_ptr<const std::string>& formatted) {
  // Held for the whole loop, so that two sends at once reach all streams in the same order. An
  // empty label matches every stream.
  MutexLock lock(mu_);
  for (const auto& [q, l] : subs_)
    if (label.empty() || l == label) q->offer(formatted);
}

int Hub::count(std::string_view label) const {
  MutexLock lock(mu_);
  int n = 0;
  // Adds 1 for a match and 0 otherwise. Unlike in offerAll, an empty label is no wildcard here.
  for (const auto& [q, l] : subs_) n += l == label;
  return n;
}

std::shared_ptr<EventQueue> Hub::subscribe(const std::string& label) {
  auto q = std::make_shared<EventQueue>();
  MutexLock lock(mu_);
  subs_.emplace(q, label);
  return q;
}

void Hub::unsubscribe(const std::shared_ptr<EventQueue>& q) {
  // Closing wakes a take that is still waiting on this queue.
  q->close();
  MutexLock lock(mu_);
  subs_.erase(q);
}

void Hub::serve(std::string label, Hello hello, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("Connection", "keep-alive");
  // Entered before the hello is written, so that events sent meanwhile queue up behind it instead
  // of being lost.
  auto q = subscribe(label);
  // The provider runs many times, so what it remembers between calls sits behind shared pointers.
  auto started = std::make_shared<bool>(false);
  auto nextPing = std::make_shared<std::chrono::steady_clock::time_point>();
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, q, started, nextPing, hello = std::move(hello)](size_t, httplib::DataSink& sink) {
        auto put = [&](std::string_view s) { return sink.write(s.data(), s.size()); };
        if (!*started) {
          *started = true;
          // The retry field asks the browser to wait 1000 ms before it reconnects. Answering false
          // ends the stream.
          if (!put("retry: 1000\n\n")) return false;
          // Once a write fails, ok stays false and the rest of the hello is neither formatted nor
          // written.
          bool ok = true;
          if (hello)
            hello([&](std::string_view event, const Json& payload) { ok = ok && put(format(event, payload)); });
          *nextPing = std::chrono::steady_clock::now() + ping_;
          return ok;
        }
        // Short waits, so that a page that went is noticed at once rather
        // than at the next ping, and its thread let go.
        auto now = std::chrono::steady_clock::now();
        // A ping due in 50 ms shortens the wait to 50 ms; one due in 10 seconds leaves it at 200
        // ms.
        auto event = q->take(std::min(*nextPing, now + goneCheck));
        // This returns ahead of the ping check, so a ping goes out only when a call found no event
        // to send.
        if (event) return put(**event);
        if (std::chrono::steady_clock::now() >= *nextPing) {
          *nextPing = std::chrono::steady_clock::now() + ping_;
          return put(": ping\n\n");
        }
        return sink.is_writable();
      },
      [this, q](bool) { unsubscribe(q); });
}

}  // namespace velmora
