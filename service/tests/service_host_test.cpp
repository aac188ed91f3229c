/*
 * Drives the service's command-line front end through in-memory fakes, and checks its pure helpers
 * with tables of cases. InstallRunTest wires a FakeHost to a FakeServiceManager and then inspects
 * what RunProgram left behind: the registration, the ordered log of manager calls, the dialogs
 * shown and the count of service runs. FakeHost hands out a fresh Forwarder on each
 * OpenServiceManager call, so RunProgram can own and destroy its manager while the fixture's fake
 * keeps its state between runs within one test. The fixture's description writer records each text
 * it is given and can be made to throw.
 */
#include "service/host/service_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/env.h"
#include "service/host/service_control.h"
#include "tests/test_support.h"

namespace bv {
namespace {

// A word counts only when it follows a single slash or dash and matches whole, in any case. Bare
// words, backslashes, double dashes and longer words such as "installnow" are ignored, and
// switches from separate arguments combine.
TEST(ReadSwitches, FindsEachWordAfterSlashOrDashInAnyCase) {
  struct Case {
    std::vector<std::string> arguments;
    bool install, uninstall, silent;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{"-Install"}, true, false, false},
      {{"/INSTALL"}, true, false, false},
      {{"/install"}, true, false, false},
      {{"/installnow"}, false, false, false},
      {{"install"}, false, false, false},
      {{"\\install"}, false, false, false},
      {{"/"}, false, false, false},
      {{"--install"}, false, false, false},
      {{"/uninstall", "/install"}, true, true, false},
      {{"/uninstall", "/silent"}, false, true, true},
      {{"x", "-SiLeNt", "y", "-UnInstall"}, false, true, true},
      {{"/silent"}, false, false, true},
  };
  for (const Case& c : cases) {
    const Switches s = ReadSwitches(c.arguments);
    // The printed argument list is appended to each failure so the failing row can be identified.
    const std::string line = testing::PrintToString(c.arguments);
    EXPECT_EQ(s.install, c.install) << line;
    EXPECT_EQ(s.uninstall, c.uninstall) << line;
    EXPECT_EQ(s.silent, c.silent) << line;
  }
}

// The message has two spaces after "System Error." and a CRLF before the system text; the dialog
// expectations below compare against this exact layout.
TEST(SystemError, MessageHasCodeLineBreakAndSystemText) {
  const SystemError error(1073, "The specified service already exists");
  EXPECT_STREQ(error.what(),
               "System Error.  Code: 1073.\r\nThe specified service already exists");
  EXPECT_EQ(error.code(), 1073u);
}

// The command line is the program path wrapped in double quotes, so a path containing spaces stays
// one token.
TEST(RegistrationFor, OwnProcessAutomaticNormalWithQuotedPath) {
  const ServiceRegistration r =
      RegistrationFor("C:\\Program Files\\Backup\\Brisvane.exe");
  EXPECT_EQ(r.name, "ZelmDataBackup");
  EXPECT_EQ(r.display_name, "ZelmDataBackup");
  EXPECT_EQ(r.desired_access, 0xF01FFu);
  EXPECT_EQ(r.service_type, 0x10u);
  EXPECT_EQ(r.start_type, 2u);
  EXPECT_EQ(r.error_control, 1u);
  EXPECT_EQ(r.command_line, "\"C:\\Program Files\\Backup\\Brisvane.exe\"");
}

// PrintTo lets gtest print mismatching dialogs as "title: text".
struct Dialog {
  std::string title;
  std::string text;
  friend bool operator==(const Dialog&, const Dialog&) = default;
  friend void PrintTo(const Dialog& d, std::ostream* os) {
    *os << d.title << ": " << d.text;
  }
};

// A service manager in memory that fails the way the real one does.
class FakeServiceManager : public ServiceManager {
 public:
  // Its destructor logs "close", so the position of "delete created" relative to "close" in calls
  // shows whether the new service was deleted before its handle was released.
  class Created : public CreatedService {
   public:
    explicit Created(FakeServiceManager& manager) : manager_(manager) {}
    ~Created() override { manager_.calls.push_back("close"); }
    void Delete() override {
      manager_.calls.push_back("delete created");
      manager_.registered.reset();
    }

   private:
    FakeServiceManager& manager_;
  };

  // A second Create fails with 1073 whatever name it carries, since the fake holds at most one
  // registration.
  std::unique_ptr<CreatedService> Create(const ServiceRegistration& r) override {
    calls.push_back("create");
    if (registered) throw SystemError(1073, "The specified service already exists");
    registered = r;
    return std::make_unique<Created>(*this);
  }

  // Fails with 1060 when nothing is registered or the registered name differs.
  void Delete(const std::string& name) override {
    calls.push_back("delete " + name);
    if (!registered || registered->name != name)
      throw SystemError(1060, "The specified service does not exist");
    registered.reset();
  }

  // Tests assign this directly to simulate a service that already exists.
  std::optional<ServiceRegistration> registered;
  // The full ordered log, compared as a whole by the tests.
  std::vector<std::string> calls;
};

class FakeHost : public ServiceHost {
 public:
  explicit FakeHost(FakeServiceManager& manager) : manager_(manager) {}

  void ArmTimer(std::function<void()>) override {}
  // on_open runs before the failure check, so a test can act at the moment of opening even when
  // opening throws.
  std::unique_ptr<ServiceManager> OpenServiceManager() override {
    if (on_open) on_open();
    if (open_fails) throw SystemError(5, "Access is denied");
    // Returns a Forwarder rather than the fake itself, so destroying the returned manager leaves
    // the fixture's fake intact.
    return std::make_unique<Forwarder>(manager_);
  }
  void ShowDialog(DialogKind kind, const std::string& text) override {
    dialogs.push_back({std::string(DialogTitle(kind)), text});
  }
  // Counts runs instead of serving, which shows that no install or uninstall branch was taken.
  void RunService(TZelmDataBackup&) override { ++service_runs; }

  bool open_fails = false;
  std::function<void()> on_open;
  std::vector<Dialog> dialogs;
  int service_runs = 0;

 private:
  class Forwarder : public ServiceManager {
   public:
    explicit Forwarder(ServiceManager& target) : target_(target) {}
    std::unique_ptr<CreatedService> Create(const ServiceRegistration& r) override {
      return target_.Create(r);
    }
    void Delete(const std::string& name) override { target_.Delete(name); }

   private:
    ServiceManager& target_;
  };
  FakeServiceManager& manager_;
};

class InstallRunTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so env_ is built from folder_ and host_ receives
  // an already constructed manager_.
  InstallRunTest()
      : env_(folder_.path()),
        scoped_(env_),
        host_(manager_),
        module_([this](const std::string&, const std::string& text) {
          descriptions_.push_back(text);
          if (fail_description_)
            throw std::runtime_error("Failed to set data for 'Description'");
        }) {}

  // Every call is a whole program run against the same fake, so a registration made by one call is
  // seen by the next.
  int Run(std::vector<std::string> arguments) {
    return RunProgram(arguments, module_, host_);
  }

  test::TempDir folder_;
  test::FakeEnv env_;
  ScopedEnv scoped_;
  FakeServiceManager manager_;
  FakeHost host_;
  std::vector<std::string> descriptions_;
  bool fail_description_ = false;
  TZelmDataBackup module_;
};

// Expected dialogs on success; a silent run must show neither.
const Dialog kInstalled{"Information", "Service installed successfully"};
const Dialog kUninstalled{"Information", "Service uninstalled successfully"};

TEST_F(InstallRunTest, InstallRegistersWritesDescriptionAndSaysSo) {
  EXPECT_EQ(Run({"/install"}), 0);
  ASSERT_TRUE(manager_.registered);
  EXPECT_EQ(manager_.registered->command_line, "\"" + env_.ProgramPath() + "\"");
  EXPECT_EQ(descriptions_, std::vector<std::string>{InstallDescriptionText()});
  EXPECT_EQ(host_.dialogs, std::vector<Dialog>{kInstalled});
  // Create, then close with no delete: the handle from Create is released once the install
  // finishes.
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"create", "close"}));
  EXPECT_EQ(host_.service_runs, 0);
}

// The registration survives, which shows that no uninstall ran after the install.
TEST_F(InstallRunTest, InstallBeatsUninstallWhateverTheOrder) {
  EXPECT_EQ(Run({"/uninstall", "/install"}), 0);
  EXPECT_TRUE(manager_.registered);
  EXPECT_EQ(host_.dialogs, std::vector<Dialog>{kInstalled});
}

// Silence hides only success dialogs; the failure tests below show that errors still appear.
TEST_F(InstallRunTest, SilentInstallAndUninstallShowNothingOnSuccess) {
  EXPECT_EQ(Run({"-INSTALL", "-SILENT"}), 0);
  EXPECT_TRUE(manager_.registered);
  EXPECT_EQ(Run({"/uninstall", "/silent"}), 0);
  EXPECT_FALSE(manager_.registered);
  EXPECT_TRUE(host_.dialogs.empty());
}

TEST_F(InstallRunTest, UninstallRemovesTheServiceAndSaysSo) {
  Run({"/install", "/silent"});
  EXPECT_EQ(Run({"/UNINSTALL"}), 0);
  EXPECT_FALSE(manager_.registered);
  EXPECT_EQ(host_.dialogs, std::vector<Dialog>{kUninstalled});
}

// The empty argument is not a switch, so the loop covers a loud and a silent install. Both fail
// with exit code 1 and the same dialog, and no description is written because Create failed first.
TEST_F(InstallRunTest, InstallOverExistingRegistrationFailsAndKeepsIt) {
  ServiceRegistration other = RegistrationFor("C:\\other\\x.exe");
  manager_.registered = other;
  for (const char* silent : {"", "/silent"}) {
    host_.dialogs.clear();
    EXPECT_EQ(Run({"/install", silent}), 1);
    EXPECT_EQ(manager_.registered->command_line, other.command_line);
    EXPECT_TRUE(descriptions_.empty());
    EXPECT_EQ(host_.dialogs,
              (std::vector<Dialog>{
                  {"Error",
                   "Service \"ZelmDataBackup\" failed to install with error: \"System "
                   "Error.  Code: 1073.\r\nThe specified service already exists\""}}));
  }
}

// When the description write throws after Create, the new service is deleted through its handle
// before the handle is closed. The dialog quotes the exception's message.
TEST_F(InstallRunTest, FailedDescriptionDeletesTheNewRegistration) {
  fail_description_ = true;
  EXPECT_EQ(Run({"/install", "/silent"}), 1);
  EXPECT_FALSE(manager_.registered);
  EXPECT_EQ(manager_.calls,
            (std::vector<std::string>{"create", "delete created", "close"}));
  EXPECT_EQ(
      host_.dialogs,
      (std::vector<Dialog>{{"Error",
                            "Service \"ZelmDataBackup\" failed to install with error: "
                            "\"Failed to set data for 'Description'\""}}));
}

// Failure dialogs appear even with the silent switch.
TEST_F(InstallRunTest, UninstallOfMissingServiceFailsAlsoWhenSilent) {
  for (const char* silent : {"", "-silent"}) {
    host_.dialogs.clear();
    EXPECT_EQ(Run({"/uninstall", silent}), 1);
    EXPECT_EQ(
        host_.dialogs,
        (std::vector<Dialog>{{"Error",
                              "Service \"ZelmDataBackup\" failed to uninstall with "
                              "error: \"System Error.  Code: 1060.\r\nThe specified "
                              "service does not exist\""}}));
  }
}

// An error while opening the manager gets the "Application Error" title instead of the install or
// uninstall wording. The text includes "brisvane-test" and the full SystemError message, and
// neither Create nor Delete is reached.
TEST_F(InstallRunTest, ManagerThatCannotBeOpenedEndsTheRunWithApplicationError) {
  host_.open_fails = true;
  for (const char* argument : {"/install", "/uninstall"}) {
    host_.dialogs.clear();
    EXPECT_EQ(Run({argument}), 1);
    ASSERT_EQ(host_.dialogs.size(), 1u);
    EXPECT_EQ(host_.dialogs[0].title, "Application Error");
    EXPECT_NE(host_.dialogs[0].text.find("brisvane-test"), std::string::npos);
    EXPECT_NE(host_.dialogs[0].text.find("System Error.  Code: 5.\r\nAccess is denied"),
              std::string::npos);
  }
  EXPECT_TRUE(manager_.calls.empty());
}

// created turns true only if ConfigFile returns normally when called from inside
// OpenServiceManager, that is, while the install is in progress.
TEST_F(InstallRunTest, ServiceCreateRunsBeforeTheCommandLineIsActedOn) {
  bool created = false;
  host_.on_open = [&] {
    module_.ConfigFile();
    created = true;
  };
  Run({"/install", "/silent"});
  EXPECT_TRUE(created);
}

// Anything without an install or uninstall switch, including a lone silent switch or a bare
// "uninstall", falls through to RunService and returns 0 without touching the manager or showing a
// dialog.
TEST_F(InstallRunTest, WithoutInstallOrUninstallItIsAServiceRun) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{}, {"/installnow"}, {"/silent"}, {"uninstall"}}) {
    EXPECT_EQ(Run(arguments), 0);
  }
  EXPECT_EQ(host_.service_runs, 4);
  EXPECT_TRUE(manager_.calls.empty());
  EXPECT_TRUE(host_.dialogs.empty());
}

// Each row gives the state passed in and the expected controls_accepted and check_point. Controls
// are 0 only while the start is pending. check_point rises by one for each repeat of the same
// pending state and is 0 otherwise, so three continue-pending reports give 0, 1, 2 while repeated
// running reports stay at 0.
TEST(StatusSequence, AcceptsNothingWhileStartPendingAndCountsRepeatedPendingStates) {
  struct Step {
    std::uint32_t state, accepted, check_point;
  };
  const Step steps[] = {
      {kStartPending, 0, 0},    {kStartPending, 0, 1},    {kRunning, 7, 0},
      {kRunning, 7, 0},         {kPausePending, 7, 0},    {kPaused, 7, 0},
      {kPaused, 7, 0},          {kContinuePending, 7, 0}, {kContinuePending, 7, 1},
      {kContinuePending, 7, 2}, {kRunning, 7, 0},         {kStopPending, 7, 0},
      {kStopPending, 7, 1},     {kStopped, 7, 0},
  };
  StatusSequence sequence;
  int i = 0;
  for (const Step& step : steps) {
    const StatusReport r = sequence.Next(step.state);
    EXPECT_EQ(r.state, step.state) << "step " << i;
    EXPECT_EQ(r.controls_accepted, step.accepted) << "step " << i;
    EXPECT_EQ(r.check_point, step.check_point) << "step " << i;
    EXPECT_EQ(r.service_type, 0x10u);
    EXPECT_EQ(r.win32_exit_code, 0u);
    EXPECT_EQ(r.service_exit_code, 0u);
    EXPECT_EQ(r.wait_hint, 5000u);
    EXPECT_EQ(sequence.current_state(), step.state);
    ++i;
  }
}

// Stop and shutdown yield stop pending and end the service. Pause and continue pass through their
// pending state, and interrogate repeats the current state. Codes such as 0 or 128 yield no state,
// do not end the service, and are named "execute".
TEST(PlanControl, FollowsTheRequestTable) {
  struct Case {
    std::uint32_t code, current;
    std::vector<std::uint32_t> states;
    bool ends;
    const char* word;
  };
  const Case cases[] = {
      {kControlStop, kRunning, {kStopPending}, true, "stop"},
      {kControlShutdown, kPaused, {kStopPending}, true, "shutdown"},
      {kControlPause, kRunning, {kPausePending, kPaused}, false, "pause"},
      {kControlContinue, kPaused, {kContinuePending, kRunning}, false, "continue"},
      {kControlInterrogate, kPaused, {kPaused}, false, "interrogate"},
      {kControlInterrogate, kRunning, {kRunning}, false, "interrogate"},
      {128, kRunning, {}, false, "execute"},
      {0, kRunning, {}, false, "execute"},
  };
  for (const Case& c : cases) {
    const ControlPlan plan = PlanControl(c.code, c.current);
    EXPECT_EQ(plan.states, c.states) << "code " << c.code;
    EXPECT_EQ(plan.ends, c.ends) << "code " << c.code;
    EXPECT_STREQ(ControlWord(c.code), c.word);
  }
}

}  // namespace
}  // namespace bv
