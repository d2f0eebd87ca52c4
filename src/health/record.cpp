#include "health/record.hpp"

#include <mutex>

#include "base/texts.hpp"

namespace velmora {

namespace {
struct HealthRecord {
  std::mutex mu;
  Health h;                                 // guarded by mu
  std::function<std::uint64_t()> ownBytes;  // guarded by mu
  HealthRecord() { h.since = unixNow(); }
};
HealthRecord& record() {
  static HealthRecord r;
  return r;
}
}  // namespace

void healthNote(const std::function<void(Health&)>& change) {
  std::lock_guard lock(record().mu);
  change(record().h);
}

void setOwnMemoryProbe(std::function<std::uint64_t()> probe) {
  std::lock_guard lock(record().mu);
  record().ownBytes = std::move(probe);
}

Health healthNow() {
  std::function<std::uint64_t()> probe;
  {
    std::lock_guard lock(record().mu);
    probe = record().ownBytes;
  }
  int mb = probe ? static_cast<int>(probe() / 1048576) : 0;
  std::lock_guard lock(record().mu);
  auto& h = record().h;
  h.appMB = mb;
  h.upMin = static_cast<int>((unixNow() - h.since) / 60);
  return h;
}

bool tvTooBig(double heapMB, double refreshMB) {
  std::lock_guard lock(record().mu);
  return heapMB > refreshMB || record().h.tvWinMB > 1500;
}

}  // namespace velmora
