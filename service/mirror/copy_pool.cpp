#include "service/mirror/copy_pool.h"

#include <algorithm>
#include <system_error>

namespace bv {

unsigned AutomaticCopyThreads(std::chrono::microseconds median) {
  const auto quarters = median.count() / 250;
  return quarters < 2 ? 1u : static_cast<unsigned>(std::min<std::int64_t>(quarters, 32));
}

namespace {

// Pieces queued per worker: enough that a worker finds the next one ready,
// few enough that the folders they hold open stay few.
constexpr std::size_t kQueuedPerWorker = 4;

}  // namespace

CopyPool::CopyPool(unsigned threads, std::size_t most)
    : most_(static_cast<unsigned>(std::min<std::size_t>(most, kMostThreads))),
      fixed_(most_ < 2      ? 1
             : threads == 0 ? 0
                            : std::min(threads, most_)) {}

CopyPool::~CopyPool() { Stop(); }

unsigned CopyPool::Workers() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

void CopyPool::StartWorkers(unsigned count) {
  // Called with the lock held; the new workers wait for it.
  wanted_ = count;
  while (threads_.size() < wanted_) threads_.emplace_back([this] { Run(); });
}

void CopyPool::Submit(Work work, std::uint64_t size) {
  if (fixed_ == 1 || (fixed_ == 0 && wanted_ < 2)) {
    RunHere(std::move(work), size);
    return;
  }
  Settle();
  std::unique_lock lock(mutex_);
  if (threads_.empty()) {
    try {
      StartWorkers(fixed_ == 0 ? wanted_ : fixed_);
    } catch (const std::system_error&) {
      // No thread to be had: the copy is made here, as without a pool.
      if (threads_.empty()) {
        lock.unlock();
        if (Outcome outcome = work()) outcome();
        return;
      }
    }
  }
  const auto capacity = [this] {
    return std::max<std::size_t>(8, kQueuedPerWorker * wanted_);
  };
  while (queue_.size() >= capacity()) {
    if (!outcomes_.empty()) {
      lock.unlock();
      Settle();
      lock.lock();
      continue;
    }
    outcome_ready_.wait(lock);
  }
  queue_.push_back({std::move(work), size >= kBigCopy});
  ++unsettled_;
  lock.unlock();
  work_ready_.notify_one();
}

std::size_t CopyPool::Pick() const {
  const std::size_t big_limit = std::max<std::size_t>(1, threads_.size() / 2);
  for (std::size_t at = 0; at < queue_.size(); ++at) {
    if (!queue_[at].big || big_busy_ < big_limit) return at;
  }
  return queue_.size();
}

void CopyPool::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t at = 0;
    work_ready_.wait(lock, [&] {
      at = Pick();
      return stopping_ || at < queue_.size();
    });
    if (stopping_) return;
    Piece piece = std::move(queue_[at]);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(at));
    ++busy_;
    if (piece.big) ++big_busy_;
    lock.unlock();
    // A place in the queue is free.
    outcome_ready_.notify_one();
    Outcome outcome;
    try {
      outcome = piece.work();
    } catch (...) {
      // Work reports its own failures through its outcome; nothing may leave
      // a worker.
    }
    // What the work held is let go here, before the owner hears of it.
    piece.work = nullptr;
    lock.lock();
    --busy_;
    outcomes_.push_back(outcome ? std::move(outcome) : Outcome([] {}));
    outcome_ready_.notify_one();
    if (piece.big) {
      --big_busy_;
      // A big piece that waited may be taken now.
      work_ready_.notify_all();
    }
  }
}

void CopyPool::RunHere(Work work, std::uint64_t size) {
  // The automatic pool times its first small copies here, on the owner's
  // thread, and then takes its size.
  const bool timed = fixed_ == 0 && !sized_ && size < kSmallCopy;
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = work();
  if (timed) {
    timings_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started));
  }
  if (outcome) outcome();
  if (timed && timings_.size() == kTimedCopies) {
    sized_ = true;
    std::nth_element(timings_.begin(), timings_.begin() + timings_.size() / 2,
                     timings_.end());
    wanted_ = std::min(most_, AutomaticCopyThreads(timings_[timings_.size() / 2]));
    timings_.clear();
    timings_.shrink_to_fit();
  }
}

void CopyPool::SettleReady() {
  std::vector<Outcome> ready;
  {
    std::lock_guard lock(mutex_);
    if (outcomes_.empty()) return;
    ready.swap(outcomes_);
  }
  for (auto& outcome : ready) {
    --unsettled_;
    outcome();
  }
}

void CopyPool::WaitUntil(const std::function<bool()>& done) {
  for (;;) {
    Settle();
    if (done()) return;
    std::unique_lock lock(mutex_);
    if (threads_.empty()) return;  // nothing runs that could change it
    outcome_ready_.wait(lock, [this] { return !outcomes_.empty(); });
  }
}

void CopyPool::Wait() {
  WaitUntil([this] { return unsettled_ == 0; });
}

void CopyPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    unsettled_ -= queue_.size();
    queue_.clear();
    stopping_ = true;
    threads.swap(threads_);
  }
  work_ready_.notify_all();
  for (auto& thread : threads) thread.join();
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

}  // namespace bv
