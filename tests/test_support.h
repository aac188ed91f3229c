// What the tests of every part share: a temporary folder that is removed
// again, file helpers on raw bytes, and an Env whose clock, settings, speaker,
// program folder and warnings a test controls.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace bv::test {

// A fresh, empty folder under the system's temporary folder. Its path ends
// with the separator. Removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() followed by relative, with "/" turned into the platform separator.
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Converts "/" in a test's relative path into the platform separator.
std::string NativePath(std::string_view path);

// fopen for a UTF-8 path of any length.
std::FILE* OpenFile(const std::string& path, const char* mode);
void WriteFileBytes(const std::string& path, std::string_view bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// The bytes the program stores for a UTF-8 text in its log and in jdbak.ini:
// the ANSI code page on Windows ('?' for what it lacks), the text itself on
// Linux. FromStoredText reads such bytes back as UTF-8.
std::string StoredText(std::string_view utf8);
std::string FromStoredText(std::string_view stored);
// Creates a folder and its missing parents.
void MakeFolders(const std::string& path);
// Removes a file or a folder tree; missing is fine.
void RemoveTree(const std::string& path);
// Takes the right to write away from a file (read-only attribute on Windows).
void MakeReadOnly(const std::string& path);
// Sets a file's last-write time to the given local time.
void SetFileTimeLocal(const std::string& path, int year, int month, int day, int hour,
                      int minute, int second);
// True when the tests run with rights that ignore file permissions (root on
// Linux, or root running Wine), so permission cases can say why they skip.
bool RunningPrivileged();

// Runs body so that file permissions apply to it. When the tests run as root
// on Linux, body runs in a forked child that has become the user "nobody";
// its gtest failures come back as a failure of the calling test, and nothing
// it changes in memory comes back. Anywhere else body simply runs. Files the
// child must change have to be handed over first with HandOver.
void RunUnprivileged(const std::function<void()>& body);
// Makes path (recursively) owned by the user RunUnprivileged runs as; a no-op
// where RunUnprivileged needs none.
void HandOver(const std::string& path);
// Gives the folder path itself back to the user the tests run as, for a
// program folder that must not lie in a folder another user can change.
void TakeBack(const std::string& path);

// An Env for tests: the program lives in a folder the test chooses, the clock
// stands still until moved, the date and time settings are fixed, tones,
// notices and warnings are recorded instead of played or shown. Thread creation is the
// real one unless failing is switched on; the threads are counted, so a test
// can wait for them before the things they use go away.
class FakeEnv : public Env {
 public:
  explicit FakeEnv(std::string program_folder);
  // Waits for the threads it started.
  ~FakeEnv() override;

  std::string ProgramPath() override;
  DateTime Now() override;
  LocaleFormats Formats() override;
  void Beep(unsigned hz, unsigned ms) override;
  void StartThread(std::function<void()> body) override;
  void Notify(Notice notice, const std::string& text) override;
  void Warn(const std::string& text) override;

  void SetNow(const DateTime& now);
  void SetFormats(LocaleFormats formats);
  void SetFailThreads(bool fail);
  std::vector<std::pair<unsigned, unsigned>> Tones();
  std::vector<std::string> Warnings();
  std::vector<std::pair<Notice, std::string>> Notices();

  // Returns once every thread started through this Env has ended and released
  // what its body held.
  void WaitForThreads();

 private:
  std::mutex mutex_;
  std::condition_variable threads_done_;
  int running_threads_ = 0;
  std::string program_path_;
  DateTime now_;
  LocaleFormats formats_;
  bool fail_threads_ = false;
  std::vector<std::pair<unsigned, unsigned>> tones_;
  std::vector<std::string> warnings_;
  std::vector<std::pair<Notice, std::string>> notices_;
};

}  // namespace bv::test
