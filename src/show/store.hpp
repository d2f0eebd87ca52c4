#pragma once
// The Store owns the one State of the show and its file, "tarnwick-state.json"
// in the data folder, with the previous generation beside it as ".bak" and a
// save in progress as ".tmp". Every change runs through Update or UpdateQuiet
// and is saved by the saver thread 150 ms after it is signalled, or at once
// when someone waits for it (waitSaved).
//
// Locks, in the order they nest: saveMu_ lets one save run at a time, from the
// encoding to the last rename; mu_ guards the state and is a leaf: while it is
// held only a change function or the encoding of the state runs, and a change
// function must not call the store; sigMu_ guards what the saver and the
// waiters tell each other and is held for nothing else. mu_ and sigMu_ are
// never held together.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/sync.hpp"
#include "show/state.hpp"

namespace velmora {

class Store {
 public:
  // A file larger than readLimit is not ours and is not read. The store never
  // writes one larger than writeLimit, half of it, so that every file it
  // writes reads back with room to spare.
  static constexpr size_t readLimit = size_t(64) << 20;
  static constexpr size_t writeLimit = size_t(32) << 20;
  // The highest version the state takes before it starts again from 1; the
  // pages read it as a double, exact up to here.
  static constexpr long long maxVersion = (1LL << 53) - 1;

  // Opens the state at path, or the backup when the file is unusable. When
  // neither is usable, the files that are there are moved aside under dated
  // names (a problem says where) and a first-run state is made, with the
  // earlier versions' show brought over. Then fix, the one-time steps, a save
  // when anything was made or repaired, and the saver thread. Always answers a
  // store.
  static std::unique_ptr<Store> open(const std::string& path);

  // Runs change on the state under the lock. On success the version steps on
  // by 1, the saver is signalled and, after the lock is released, the change
  // hook runs on the caller's thread. A change that fails must fail before it
  // modifies anything; its error comes back and nothing else happens.
  Result<> Update(const std::function<Result<>(State&)>& change);
  // As Update, without the change hook (for callers that send their own,
  // narrower update to the pages).
  Result<> UpdateQuiet(const std::function<Result<>(State&)>& change);

  // Deep copies taken under the lock; a copy holds exactly what decoding the
  // encoded state would give.
  velmora::Settings Settings() const;
  State Snapshot() const;

  // Waits until every change made before the call is on the disk. The saver
  // writes at once for a waiter instead of after its pause, and one write
  // serves everyone who came while the one before was in flight. When the
  // write that should carry the changes fails, answers its error.
  Result<> waitSaved();

  // Writes the state file now, unless the disk already holds this version:
  // ".tmp", flushed to the disk, the old file becomes ".bak", ".tmp" becomes
  // the file. A failure, or a state too large to read back, becomes the
  // problem "the show could not be saved: …", leaves the files as they were
  // and keeps the state in memory.
  void saveNow();

  void setOnChange(std::function<void()> hook);
  const std::string& path() const { return path_; }

  // Stops the saver; a save that is still pending is written first.
  ~Store();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

 private:
  Store(std::string path, State st);
  Result<> apply(const std::function<Result<>(State&)>& change, bool notify);
  Result<> save() VELMORA_EXCLUDES(saveMu_, mu_, sigMu_);
  void saverLoop();

  const std::string path_;

  Mutex saveMu_;

  mutable Mutex mu_;
  State state_ VELMORA_GUARDED_BY(mu_);
  long long changes_ VELMORA_GUARDED_BY(mu_) = 0;  // changes since the store opened
  std::function<void()> onChange_ VELMORA_GUARDED_BY(mu_);

  Mutex sigMu_;
  CondVar saverCv_;                                    // wakes the saver
  CondVar savedCv_;                                    // wakes the waiters when a save has ended
  bool dirty_ VELMORA_GUARDED_BY(sigMu_) = false;      // the capacity-1 signal of a change to the saver
  bool asked_ VELMORA_GUARDED_BY(sigMu_) = false;      // a waiter wants a write without the pause
  bool stopping_ VELMORA_GUARDED_BY(sigMu_) = false;   // the saver writes what is pending and ends
  long long written_ VELMORA_GUARDED_BY(sigMu_) = -1;  // changes_ as the disk holds it whole
  long long attempts_ VELMORA_GUARDED_BY(sigMu_) = 0;  // saves begun, each numbered by this count
  long long failed_ VELMORA_GUARDED_BY(sigMu_) = 0;    // the number of the last save that failed
  Error failure_ VELMORA_GUARDED_BY(sigMu_);           // and its error

  std::thread saver_;  // last, so that it starts once the rest is there
};

}  // namespace velmora
