/*
 * Tests the window's event handlers through the three fakes, which share one log so each test can
 * check the calls, their arguments and their order. Confirming the update sets the global
 * UpdateFlag to "no", changes the buttons and asks the service to stop. FormClose does its
 * close-time work, registering and starting the service, only when that flag is exactly "no".
 * Uninstall reads the service's folder, stops the service, reads the folder again and runs the
 * uninstall command. DispatchEvent is checked to drop SilentAbort and to pass other exceptions on.
 */
#include "update/Unit4.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "update/service_control.h"
#include "update/tests/fake_system.h"

namespace bv::update {
namespace {

using bv::test::NativePath;
using Log = std::vector<std::string>;

// Every box belongs to the window (FakeControls::kHandle, 1234).
const std::string kConfirmBox = "MessageBoxA(1234, 确定要更新吗？, 确定更新, 0x24)";
const std::string kNotInstalledBox =
    "MessageBoxA(1234, 你还没有安装Nobrel啊!, , 0x40) = 1";

// UpdateFlag is global, so SetUp and TearDown both clear it; otherwise a confirmed update in one
// test would run close-time work in the next.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateFlag.clear();
    // Lets FakeControls::Close call the form's FormClose, so closing the window runs close-time
    // work as the real window does.
    controls.form = &form;
    desktop.program_path = NativePath("C:/Nobrel Bv/update.exe");
  }
  void TearDown() override {
    // Every service and manager handle a handler opens must be closed again by the end of each
    // test.
    EXPECT_TRUE(manager.open_handles().empty());
    UpdateFlag.clear();
  }

  void Install(std::uint32_t state) {
    // A quoted registration in a folder with a blank.
    manager.services[kServiceName] =
        test::FakeService{"\"" + NativePath("D:/Old Bv/Brisvane.exe") + "\"", state};
  }
  bool Touched(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  }

  Log log;
  test::FakeServiceManager manager{log};
  test::FakeDesktop desktop{log};
  test::FakeControls controls{log};
  TForm1 form{controls, manager, desktop};
};

TEST_F(FormTest, ClosingWithoutAConfirmedUpdateLeavesTheServiceAlone) {
  Install(kServiceStopped);
  form.FlatButton2Click();
  // FlatButton2Click only closes the window; with no flag set, FormClose adds nothing to the log.
  EXPECT_EQ(log, (Log{"Close()"}));
  form.FormClose();
  EXPECT_EQ(log.size(), 1u);
}

// Anything but yes is a no: the no button, a box that could not be shown
// (0), and what a box answers when the quit message of its closed window
// ends it (IDOK) or when it is cancelled.
TEST_F(FormTest, AnythingButYesChangesNothing) {
  for (const int answer : {kIdNo, 0, 1, 2}) {
    SCOPED_TRACE(answer);
    // Each answer gets a fresh log, an open window and a running service; the window is closed
    // again at the end of each round.
    log.clear();
    controls.closed = false;
    Install(kServiceRunning);
    desktop.answers = {answer};
    form.FlatButton1Click();
    EXPECT_EQ(log, (Log{kConfirmBox + " = " + std::to_string(answer)}));
    EXPECT_EQ(UpdateFlag, "");
    EXPECT_EQ(controls.flat_button2_caption, kFlatButton2Text);
    EXPECT_TRUE(controls.flat_button1_enabled);
    form.FlatButton2Click();
    // With the flag still empty, closing the window opens neither the manager nor the service.
    EXPECT_FALSE(Touched("Open"));
    EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
  }
}

// The window closed while the box is open: FormClose runs first, with no
// update confirmed, and the box then ends with whatever it ends with. The
// service must not be stopped after the window's close-time work has gone.
TEST_F(FormTest, ClosingTheWindowUnderTheConfirmationLeavesTheServiceRunning) {
  for (const int answer : {0, 1}) {
    SCOPED_TRACE(answer);
    log.clear();
    Install(kServiceRunning);
    desktop.answers = {answer};
    // The box's open time is when the window is closed, so "Close()" and the FormClose it runs
    // come before the box's own log line.
    desktop.while_open = [&] { controls.Close(); };
    form.FlatButton1Click();
    EXPECT_EQ(log, (Log{"Close()", kConfirmBox + " = " + std::to_string(answer)}));
    EXPECT_EQ(UpdateFlag, "");
    EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
  }
}

TEST_F(FormTest, ConfirmingTheUpdateMarksItAndAsksTheServiceToStop) {
  Install(kServiceRunning);
  desktop.answers = {kIdYes};
  form.FlatButton1Click();
  // The first four lines show the order: the answer, then the caption and the disabled button,
  // then the stop request's manager opened with execute access (0x20000000).
  EXPECT_EQ((Log{log.begin(), log.begin() + 4}),
            (Log{kConfirmBox + " = 6", "SetFlatButton2Caption(更新完毕)",
                 "DisableFlatButton1()", "OpenSCManagerA(, 0x20000000) = 1"}));
  EXPECT_TRUE(Touched("ControlService(2, 1) = true"));
  EXPECT_EQ(UpdateFlag, "no");
  EXPECT_EQ(controls.flat_button2_caption, "更新完毕");
  EXPECT_FALSE(controls.flat_button1_enabled);
  // The stop is only requested; the service stays in the pending state.
  EXPECT_EQ(manager.services[kServiceName].state, kServiceStopPending);
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(),
                    [](const std::string& l) { return l.starts_with("MessageBoxA"); }),
      1);
}

TEST_F(FormTest, ClosingAfterTheUpdateStartsTheStoppedServiceAgain) {
  Install(kServiceRunning);
  desktop.answers = {kIdYes};
  form.FlatButton1Click();
  // The stop finishing is done by hand here, as the fake never completes it.
  manager.services[kServiceName].state = kServiceStopped;  // the stop has completed
  log.clear();
  form.FlatButton2Click();
  EXPECT_EQ(log.front(), "Close()");
  // Handle 5: the stop used 1 and 2, the refused creation's manager took 3, and the second manager
  // took 4.
  EXPECT_TRUE(Touched("StartServiceA(5) = true"));
  EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
}

TEST_F(FormTest, AnUpdateWithNoServiceRegistersOneBesideTheProgramOnClose) {
  desktop.answers = {kIdYes};
  form.FlatButton1Click();
  // The stop finds no service, so it closes the manager and shows nothing.
  EXPECT_EQ(log.back(), "CloseServiceHandle(1)");  // no service to stop, nothing shown
  EXPECT_FALSE(Touched("ControlService"));
  form.FlatButton2Click();
  // The service program is registered in the folder of the running program, quoted because that
  // folder holds a blank.
  const std::string registered = "\"" + NativePath("C:/Nobrel Bv/Brisvane.exe") + "\"";
  EXPECT_EQ(manager.services[kServiceName].binary_path, registered);
  EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
  EXPECT_FALSE(Touched("MessageBoxA(你"));
}

TEST_F(FormTest, OnlyTheExactFlagRunsTheCloseTimeWork) {
  for (const char* flag : {"", "No", "no ", "yes"}) {
    UpdateFlag = flag;
    form.FormClose();
  }
  // Each of these flags is close but not exact, and none of them opens anything.
  EXPECT_TRUE(log.empty());
  UpdateFlag = "no";
  form.FormClose();
  EXPECT_EQ(log.front(), "OpenSCManagerA(, 0x2) = 1");
}

TEST_F(FormTest, UninstallStopsTheServiceAndRunsItsUninstallSwitch) {
  Install(kServiceRunning);
  form.FlatButton3Click();
  // The uninstall command is the registered quoted program followed by its switch.
  const std::string command =
      "WinExec(\"" + NativePath("D:/Old Bv/Brisvane.exe") + "\" /uninstall, 0)";
  EXPECT_EQ(
      (Log{log.begin() + 5, log.end()}),
      (Log{"OpenSCManagerA(, 0x20000000) = 3",
           "OpenServiceA(3, ZelmDataBackup, 0xa0000000) = 4", "QueryServiceStatus(4) = 4",
           "ControlService(4, 1) = true", "CloseServiceHandle(4)",
           "CloseServiceHandle(3)", "OpenSCManagerA(, 0xf003f) = 5",
           "OpenServiceA(5, ZelmDataBackup, 0x1) = 6",
           "QueryServiceConfigA(6, 4096) = true", "CloseServiceHandle(6)",
           "CloseServiceHandle(5)", command, "Close()"}));
  EXPECT_EQ(UpdateFlag, "");
}

TEST_F(FormTest, UninstallWithNoServiceShowsOneBoxAndKeepsTheWindowOpen) {
  form.FlatButton3Click();
  EXPECT_EQ(log.back(), kNotInstalledBox);
  EXPECT_FALSE(Touched("WinExec"));
  EXPECT_FALSE(controls.closed);
  // An empty first folder ends the handler before the stop: no manager is opened with execute
  // access.
  EXPECT_FALSE(Touched("OpenSCManagerA(, 0x20000000)"));
}

TEST_F(FormTest, UninstallOfAServiceWithoutAFolderDoesNothing) {
  manager.services[kServiceName] = test::FakeService{"Brisvane.exe", kServiceRunning};
  form.FlatButton3Click();
  // Only the first folder query's five lines: a path with no folder stops the uninstall before the
  // stop request.
  EXPECT_EQ(log.size(), 5u);
  EXPECT_FALSE(controls.closed);
  EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
}

TEST_F(FormTest, UninstallStillRunsTheCommandWhenTheSecondQueryFindsNoService) {
  Install(kServiceRunning);
  // The stop removes the registration, so the second folder query shows the not-installed box and
  // gives an empty folder, and the command is run with the bare program name.
  manager.unregister_on_stop = true;
  form.FlatButton3Click();
  EXPECT_EQ(
      (Log{log.end() - 3, log.end()}),
      (Log{kNotInstalledBox, "WinExec(\"Brisvane.exe\" /uninstall, 0)", "Close()"}));
}

TEST_F(FormTest, AnAbortInTheFirstFolderQueryLeavesEverythingUntouched) {
  Install(kServiceRunning);
  manager.config_query_fails_from = 1;
  EXPECT_NO_THROW(TForm1::DispatchEvent([&] { form.FlatButton3Click(); }));
  // The abort comes from the first query, so its five lines are all there is.
  EXPECT_EQ(log.size(), 5u);
  EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
  EXPECT_FALSE(controls.closed);
}

TEST_F(FormTest, AnAbortInTheSecondFolderQueryComesAfterTheStopAndRunsNoCommand) {
  Install(kServiceRunning);
  manager.config_query_fails_from = 2;
  EXPECT_NO_THROW(TForm1::DispatchEvent([&] { form.FlatButton3Click(); }));
  EXPECT_EQ(manager.services[kServiceName].state, kServiceStopPending);
  // The second folder query's manager handle (5) is the last thing closed before the abort.
  EXPECT_EQ(log.back(), "CloseServiceHandle(5)");
  EXPECT_FALSE(Touched("WinExec"));
  EXPECT_FALSE(controls.closed);
  // The window stays usable after the dropped abort.
  form.FlatButton2Click();
  // The dropped abort closes nothing itself.
  EXPECT_TRUE(controls.closed);
}

TEST_F(FormTest, UninstallAfterAnUpdateAlsoRunsTheCloseTimeWork) {
  Install(kServiceRunning);
  desktop.answers = {kIdYes};
  form.FlatButton1Click();
  manager.services[kServiceName].state = kServiceStopped;
  manager.unregister_on_stop = false;
  log.clear();
  form.FlatButton3Click();
  EXPECT_EQ(UpdateFlag, "no");
  // Close runs FormClose, and with the flag still "no" it opens the manager with creation rights
  // after the close.
  const auto close = std::find(log.begin(), log.end(), "Close()");
  ASSERT_NE(close, log.end());
  EXPECT_TRUE(std::any_of(close, log.end(), [](const std::string& l) {
    return l.starts_with("OpenSCManagerA(, 0x2)");
  }));
}

TEST_F(FormTest, TheLinkOpensTheMakersAddressOwnedByTheWindow) {
  form.Label5Click();
  EXPECT_EQ(log, (Log{"ShellExecuteA(1234, https://nobrel.example/, 1)"}));
}

TEST(DispatchEvent, PassesOtherErrorsOn) {
  EXPECT_THROW(TForm1::DispatchEvent([] { throw std::runtime_error("x"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace bv::update
