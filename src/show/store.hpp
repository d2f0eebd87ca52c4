#pragma once
// The Store owns the one State of the show and its file, "tarnwick-state.json"
// in the data folder, with the previous generation beside it as ".bak" and a
// save in progress as ".tmp". Every change runs through Update or UpdateQuiet
// and is saved by the saver thread 150 ms after it is signalled.
//
// Locks: mu_ guards state_ and onChange_ and is a leaf: while it is held only a
// change function or the encoding of the state runs, and a change function
// must not call the store. saveMu_ lets one save run at a time and is taken
// before mu_. sigMu_ guards dirty_ and is held for nothing else.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "show/state.hpp"

namespace velmora {

class Store {
 public:
  // Opens the state at path, or the backup when the file is unusable, or
  // makes a first-run state with the earlier versions' show brought over;
  // then fix, the one-time steps, a save when anything was made or repaired,
  // and the saver thread. Always answers a store.
  static std::unique_ptr<Store> open(const std::string& path);

  // Runs change on the state under the lock. On success the version rises by
  // 1, the saver is signalled and, after the lock is released, the change hook
  // runs on the caller's thread. A change that fails must fail before it
  // modifies anything; its error comes back and nothing else happens.
  Result<> Update(const std::function<Result<>(State&)>& change);
  // As Update, without the change hook (for callers that send their own,
  // narrower update to the pages).
  Result<> UpdateQuiet(const std::function<Result<>(State&)>& change);

  // Deep copies taken under the lock; a copy holds exactly what decoding the
  // encoded state would give.
  velmora::Settings Settings() const;
  State Snapshot() const;

  // Writes the state file now: ".tmp", flushed to the disk, the old file
  // becomes ".bak", ".tmp" becomes the file. A failure becomes the problem
  // "the show could not be saved: …" and the state stays in memory.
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
  // onlyChanged: skip the write when this version is already on the disk.
  void save(bool onlyChanged);
  void saverLoop(std::stop_token stop);

  const std::string path_;

  mutable std::mutex mu_;
  State state_;                     // guarded by mu_
  std::function<void()> onChange_;  // guarded by mu_

  std::mutex saveMu_;
  long long savedVersion_ = -1;  // guarded by saveMu_: the version last written whole

  std::mutex sigMu_;
  std::condition_variable_any sigCv_;
  bool dirty_ = false;  // guarded by sigMu_: the capacity-1 signal to the saver

  std::jthread saver_;  // last, so that it stops before the rest goes
};

}  // namespace velmora
