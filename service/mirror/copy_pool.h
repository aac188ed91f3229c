// The workers that write a job's copies beside its walk: a bounded queue of
// copies, the rule that sizes the pool from how long the target takes, and
// the rule that keeps big files from holding every worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bv {

// How many copies an automatic pool writes at once once it has timed its
// first small copies, median being the middle duration of those: one per
// quarter of a millisecond, up to 32 (a share, a USB disk, a slow file
// system: each copy mostly waits for the target, and more of them in flight
// fill its queue). Under half a millisecond, 1: a local disk answers in tens
// of microseconds, and there workers beside the walk were measured to cost
// half as much processor time again for no time saved.
unsigned AutomaticCopyThreads(std::chrono::microseconds median);

// Runs work handed over by one owner thread on a few workers. Each piece of
// work runs on a worker and returns what is left to do on the owner's thread
// (its outcome: placing a copy, writing a failure line), which runs only when
// the owner settles (Settle, and while it waits in Submit or Wait*): the
// owner's own state never needs a lock. The queue holds a bounded number of
// pieces; Submit blocks while it is full, so memory and whatever the queued
// work holds (open folders) stay bounded.
// A piece marked big (a file of kBigCopy bytes or more) is taken only while
// fewer than half of the workers (at least one) copy big ones: small files
// always find a worker.
// With threads 1 there is no worker: Submit runs the work and its outcome on
// the owner's thread at once, as a job without a pool would. With threads 0
// the pool does the same for its first kTimedCopies small pieces, times
// them, and then takes AutomaticCopyThreads of their median. No worker is
// started before the first Submit that needs one.
// Belongs to its owner thread; the workers touch only the queue.
class CopyPool {
 public:
  // What a worker leaves for the owner's thread.
  using Outcome = std::function<void()>;
  using Work = std::function<Outcome()>;

  static constexpr std::uint64_t kBigCopy = 16 << 20;
  static constexpr std::uint64_t kSmallCopy = 256 << 10;
  static constexpr std::size_t kTimedCopies = 16;
  static constexpr unsigned kMostThreads = 64;

  // most: the most workers the process can spare descriptors for (each
  // holds a source and a copy open at once); below 2, no worker is started.
  CopyPool(unsigned threads, std::size_t most);
  // Drops the work not yet started, waits for the workers, and drops the
  // outcomes not settled (call Wait first to have them).
  ~CopyPool();
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  // Hands over work on a file of size bytes (0 when not known).
  void Submit(Work work, std::uint64_t size);
  // Runs the outcomes that are ready. Nothing handed over: the walk of an
  // unchanged tree pays no lock.
  void Settle() {
    if (unsettled_ != 0) SettleReady();
  }
  // Waits, settling as outcomes come in, until done() is true. done is
  // asked on the owner's thread after each settle.
  void WaitUntil(const std::function<bool()>& done);
  // Waits until every piece handed over has run and its outcome is settled.
  void Wait();
  // Drops the work not yet started and waits for the workers to end what
  // they run; outcomes still come through Settle.
  void Stop();
  // How many workers run now (0 for a pool of 1 and before the first
  // Submit).
  unsigned Workers() const;
  // Whether copies run (or may soon run) beside the owner, so that a big one
  // is worth telling.
  bool Parallel() const {
    return fixed_ > 1 || (fixed_ == 0 && (!sized_ || wanted_ > 1));
  }

 private:
  struct Piece {
    Work work;
    bool big = false;
  };
  void Run();
  // The index of the first piece a worker may take, or the queue's size.
  std::size_t Pick() const;
  void StartWorkers(unsigned count);
  void SettleReady();
  // Runs work and its outcome on the owner's thread.
  void RunHere(Work work, std::uint64_t size);

  const unsigned most_;
  const unsigned fixed_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable outcome_ready_;
  std::deque<Piece> queue_;
  std::vector<Outcome> outcomes_;
  std::vector<std::thread> threads_;
  // How many workers should run (the owner's), how many are busy.
  unsigned wanted_ = 0;
  std::size_t busy_ = 0;
  std::size_t big_busy_ = 0;
  std::size_t unsettled_ = 0;
  std::vector<std::chrono::microseconds> timings_;
  bool stopping_ = false;
  // The automatic pool has timed its first copies and taken its size.
  bool sized_ = false;
};

}  // namespace bv
