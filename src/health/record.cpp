/*
 * One record serves the whole process, built on first use, and that moment becomes the start its
 * up time counts from. Writers change it in place under the lock, while readers get a copy.
 */
#include "health/record.hpp"

#include "base/numbers.hpp"
#include "base/sync.hpp"
#include "base/texts.hpp"

namespace velmora {

namespace {
struct HealthRecord {
  Mutex mu;
  Health h VELMORA_GUARDED_BY(mu);
  std::function<std::uint64_t()> ownBytes VELMORA_GUARDED_BY(mu);
  HealthRecord() { h.since = unixNow(); }
};
HealthRecord& record() {
  static HealthRecord r;
  return r;
}
}  // namespace

void healthNote(const std::function<void(Health&)>& change) {
  HealthRecord& r = record();
  MutexLock lock(r.mu);
  change(r.h);
}

void setOwnMemoryProbe(std::function<std::uint64_t()> probe) {
  HealthRecord& r = record();
  MutexLock lock(r.mu);
  r.ownBytes = std::move(probe);
}

Health healthNow() {
  HealthRecord& r = record();
  std::function<std::uint64_t()> probe;
  {
    // The probe is copied under the lock so that it can be called after the lock is released, even
    // if another one is set meanwhile.
    MutexLock lock(r.mu);
    probe = r.ownBytes;
  }
  // Outside the lock: the probe reads the system.
  int mb = probe ? clampTo<int>(double(probe() / 1048576)) : 0;
  MutexLock lock(r.mu);
  r.h.appMB = mb;
  r.h.upMin = clampTo<int>(double(unixNow() - r.h.since) / 60);
  return r.h;
}

bool tvTooBig(double heapMB, double refreshMB) {
  HealthRecord& r = record();
  MutexLock lock(r.mu);
  // Both limits are exclusive: window processes at exactly 1500 do not count.
  return heapMB > refreshMB || r.h.tvWinMB > 1500;
}

}  // namespace velmora
