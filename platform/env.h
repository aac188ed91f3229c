// The seam between the backup service and the operating system for the few
// things a test must be able to replace: where the program lives, the clock,
// the user's date and time settings, the speaker, thread creation and the
// warnings meant for an administrator.
// Everything else the core needs from the OS is a plain function in the other
// headers of this folder, implemented once per platform.
#pragma once

#include <functional>
#include <string>

#include "platform/date_time.h"

namespace bv {

// What an entry for administrators is about. It sets the entry's priority in
// the journal and, on Windows, its event ID in the message table compiled
// into the program (service/events.mc), its type and its category: the
// thousands of the ID (1 service, 2 backup, 3 configuration).
enum class Notice : unsigned {
  kServiceStarted = 1001,  // info
  kServiceStopped = 1002,  // info
  kServiceError = 1003,    // error: something the service could not do
  kBackupStarted = 2001,   // info: a pair's backup starts
  kBackupClean = 2002,     // info: a pair's summary without failures
  kBackupFailures = 2003,  // warning: a pair's summary with failures
  kFailure = 2004,         // warning: a file or folder that was not backed up
  kPairNotRun = 2005,      // warning: a pair that could not be backed up at all
  kMissedBackup = 2006,    // warning: a scheduled backup that did not run
  kRefused = 3001,         // error: jdbak.ini is refused, nothing is backed up
  kFinding = 3002,         // warning: a finding about jdbak.ini or the run state
};

class Env {
 public:
  virtual ~Env() = default;

  // Full path of the running program file, in UTF-8.
  virtual std::string ProgramPath() = 0;

  // The local wall clock. Each call is a fresh reading.
  virtual DateTime Now() = 0;

  // The user's short date picture, long time picture and time separator, read
  // afresh at each call so a change in the settings takes effect at once.
  virtual LocaleFormats Formats() = 0;

  // Plays one tone and returns when it has ended.
  virtual void Beep(unsigned frequency_hz, unsigned duration_ms) = 0;

  // Runs body on a new thread that nobody joins. Throws std::runtime_error
  // with the system's text for the failure when no thread can be created.
  virtual void StartThread(std::function<void()> body) = 0;

  // Puts text where administrators look: on Windows an entry of the event
  // source named after the service, with the notice's type, category and
  // event ID; on Linux one line on standard error with the priority prefix
  // journald reads ("<3>" error, "<4>" warning, "<6>" info). Any thread may
  // call it; it never throws.
  virtual void Notify(Notice notice, const std::string& text) = 0;

  // A warning of no particular kind, sent as a finding, unless text is what
  // this thread sent through Notify last: the activity log's own lines reach
  // administrators as they are written, with their kind, and a warning that
  // repeats one is not sent twice.
  virtual void Warn(const std::string& text) = 0;
};

// The real platform. Lives for the whole process.
Env& DefaultEnv();

// The Env the service core uses. It is DefaultEnv() unless a test has put its
// own in place with ScopedEnv. Set it only while no other thread uses it.
Env& CurrentEnv();

class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Forwards every call to another Env, so a test can replace just one of them.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  std::string ProgramPath() override { return target_.ProgramPath(); }
  DateTime Now() override { return target_.Now(); }
  LocaleFormats Formats() override { return target_.Formats(); }
  void Beep(unsigned hz, unsigned ms) override { target_.Beep(hz, ms); }
  void StartThread(std::function<void()> body) override {
    target_.StartThread(std::move(body));
  }
  void Notify(Notice notice, const std::string& text) override {
    target_.Notify(notice, text);
  }
  void Warn(const std::string& text) override { target_.Warn(text); }

 private:
  Env& target_;
};

// The program's folder with its trailing separator.
std::string ProgramFolder();

// For the platforms' Env: remembers text as the last one this thread sent
// through Notify, and tells whether a warning repeats it.
void RememberNotified(const std::string& text);
bool RepeatsLastNotified(const std::string& text);

}  // namespace bv
