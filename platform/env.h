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

  // Puts a warning where administrators look: a warning entry of the event
  // source named after the service on Windows, "<program name>: <text>" on
  // standard error on Linux (journald keeps it with the service's output).
  // Any thread may call it; it never throws.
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
  void Warn(const std::string& text) override { target_.Warn(text); }

 private:
  Env& target_;
};

// The program's folder with its trailing separator.
std::string ProgramFolder();

}  // namespace bv
