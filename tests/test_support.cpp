/*
 * Supplies the shared test helpers that every platform can use: TempDir makes a uniquely named
 * folder under the system temporary folder and removes it on destruction, NativePath and the
 * byte-file helpers work on paths built from it, and FakeEnv stands in for the program's Env.
 * FakeEnv keeps every piece of its state behind one mutex, so tests and the threads it starts can
 * call it at the same time. StartThread counts running threads and WaitForThreads, also run by the
 * destructor, blocks until that count is back to zero.
 */
#include "tests/test_support.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/text.h"

namespace bv::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // Shared by every TempDir in the process and atomic so several threads can make folders at once;
  // it keeps names distinct even when random_device repeats a value.
  static std::atomic<int> counter{0};
  std::random_device rd;
  const auto base = fs::temp_directory_path();
  // create_directory returns false when the name already exists or cannot be made, so a clash
  // simply moves on to the next candidate, for at most 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        base / ("bvtest-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // The u8string bytes are copied one by one into a plain std::string, so path_ holds UTF-8.
      const std::u8string utf8 = candidate.u8string();
      path_.assign(utf8.begin(), utf8.end());
      // Done before the separator is added, so the folder belongs to the user RunUnprivileged
      // switches to and a body running there can write in it.
      HandOver(path_);
      // With the trailing separator in place, operator/ can append a relative path directly.
      if (path_.back() != kPathSeparator) path_ += kPathSeparator;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::operator/(std::string_view relative) const {
  // For example, "sub/a.txt" becomes path_ + "sub\a.txt" on Windows and path_ + "sub/a.txt" on
  // Linux.
  return path_ + NativePath(relative);
}

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '/') c = kPathSeparator;
  return out;
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::FILE* f = OpenFile(path, "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string ReadFileBytes(const std::string& path) {
  std::FILE* f = OpenFile(path, "rb");
  if (!f) return {};
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// The folder is prefixed directly to the program name, so it must already end with the separator,
// as a TempDir path does.
FakeEnv::FakeEnv(std::string program_folder)
    : program_path_(std::move(program_folder) + "brisvane-test"),
      now_{2024, 3, 5, 14, 7, 8, 0},
      formats_{"yyyy-M-d", "H:mm:ss", ":"} {}

std::string FakeEnv::ProgramPath() {
  std::lock_guard lock(mutex_);
  return program_path_;
}

DateTime FakeEnv::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

LocaleFormats FakeEnv::Formats() {
  std::lock_guard lock(mutex_);
  return formats_;
}

void FakeEnv::Beep(unsigned hz, unsigned ms) {
  std::lock_guard lock(mutex_);
  tones_.emplace_back(hz, ms);
}

void FakeEnv::Notify(Notice notice, const std::string& text) {
  std::lock_guard lock(mutex_);
  notices_.emplace_back(notice, text);
}

std::vector<std::pair<Notice, std::string>> FakeEnv::Notices() {
  std::lock_guard lock(mutex_);
  return notices_;
}

void FakeEnv::Warn(const std::string& text) {
  std::lock_guard lock(mutex_);
  warnings_.push_back(text);
}

// Waiting here keeps running threads from locking mutex_ after the object is gone.
FakeEnv::~FakeEnv() { WaitForThreads(); }

void FakeEnv::StartThread(std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    // The simulated failure throws before the count goes up, so WaitForThreads is not left waiting
    // for a thread that never started.
    if (fail_threads_) throw std::runtime_error("Not enough resources");
    ++running_threads_;
  }
  try {
    DefaultEnv().StartThread([this, body = std::move(body)]() mutable {
      body();
      // Dropping the body destroys what it captured before the count falls, so a return from
      // WaitForThreads means those captures are released.
      body = nullptr;
      // The waiter takes the mutex before it goes on, so nothing of this Env
      // is touched once the count has dropped and the mutex is let go.
      std::lock_guard lock(mutex_);
      if (--running_threads_ == 0) threads_done_.notify_all();
    });
  } catch (...) {
    // If the real start throws, the count taken above is given back so that waiters cannot hang,
    // and the exception goes on to the caller.
    std::lock_guard lock(mutex_);
    --running_threads_;
    throw;
  }
}

void FakeEnv::WaitForThreads() {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait, so this returns at once when no thread runs and
  // ignores spurious wakeups.
  threads_done_.wait(lock, [this] { return running_threads_ == 0; });
}

void FakeEnv::SetNow(const DateTime& now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

void FakeEnv::SetFormats(LocaleFormats formats) {
  std::lock_guard lock(mutex_);
  formats_ = std::move(formats);
}

void FakeEnv::SetFailThreads(bool fail) {
  std::lock_guard lock(mutex_);
  fail_threads_ = fail;
}

std::vector<std::pair<unsigned, unsigned>> FakeEnv::Tones() {
  std::lock_guard lock(mutex_);
  return tones_;
}

std::vector<std::string> FakeEnv::Warnings() {
  std::lock_guard lock(mutex_);
  return warnings_;
}

}  // namespace bv::test
