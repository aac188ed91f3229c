/*
 * Checks GetServiceDir, StopService and RegisterAndStartService against the fake manager, mostly
 * by the exact log of calls. Each test starts a new log and a new manager, so handle numbers start
 * at 1 and every expected log can name its handles. TearDown checks that every path, failures
 * included, closes all it opened. The folder tests cover trimming, quotes and paths without a
 * folder; the stop and start tests cover each service state and each refused right.
 */
#include "update/service_control.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/test_support.h"
#include "update/tests/fake_system.h"

namespace bv::update {
namespace {

using bv::test::NativePath;
using Log = std::vector<std::string>;

// The window that asks owns the box.
void* const kOwner = reinterpret_cast<void*>(77);
const std::string kNotInstalledBox = "MessageBoxA(77, 你还没有安装Nobrel啊!, , 0x40) = 1";

class ServiceControlTest : public ::testing::Test {
 protected:
  // Any handle left open after a test fails it here, whatever path the code took.
  void TearDown() override { EXPECT_TRUE(manager.open_handles().empty()); }

  // Replaces any earlier registration, so the loop tests reuse one name with a new path each
  // round.
  void Register(std::string path, std::uint32_t state = kServiceRunning) {
    manager.services[kServiceName] = test::FakeService{std::move(path), state};
  }

  Log log;
  test::FakeServiceManager manager{log};
  test::FakeDesktop desktop{log};
};

TEST_F(ServiceControlTest, GetServiceDirReadsTheFolderOfTheRegisteredProgram) {
  Register(NativePath("D:/Backup/Brisvane.exe"));
  EXPECT_EQ(GetServiceDir(manager, desktop, kOwner), NativePath("D:/Backup/"));
  // The manager opened with all access (0xf003f), the service with 0x1, a 4096-byte buffer, then
  // the service's handle closed before the manager's.
  EXPECT_EQ(log, (Log{"OpenSCManagerA(, 0xf003f) = 1",
                      "OpenServiceA(1, ZelmDataBackup, 0x1) = 2",
                      "QueryServiceConfigA(2, 4096) = true", "CloseServiceHandle(2)",
                      "CloseServiceHandle(1)"}));
}

TEST_F(ServiceControlTest, GetServiceDirTrimsAndUnquotesThePathBeforeTakingTheFolder) {
  // A folder of over 300 characters still comes back whole.
  const std::string long_folder = NativePath("D:/" + std::string(300, 'x') + "/");
  const struct {
    std::string registered;
    std::string folder;
  } cases[] = {
      {NativePath(" \t D:/Backup/Brisvane.exe\r\n "), NativePath("D:/Backup/")},
      {NativePath("\x01 D:/Backup/Brisvane.exe\x1f"), NativePath("D:/Backup/")},
      {NativePath("\"D:/Program Files/Nobrel/Brisvane.exe\""),
       NativePath("D:/Program Files/Nobrel/")},
      {NativePath("  \"D:/a b/Brisvane.exe\"  "), NativePath("D:/a b/")},
      {NativePath("\"D:/a b/Brisvane.exe\" /switch"), NativePath("D:/a b/")},
      {NativePath("\"D:/a b/Brisvane.exe"), NativePath("D:/a b/")},
      {NativePath("D:/备份 目录/Brisvane.exe"), NativePath("D:/备份 目录/")},
      {NativePath("/Brisvane.exe"), NativePath("/")},
      {long_folder + "Brisvane.exe", long_folder},
      {"Brisvane.exe", ""},
      {"\"Brisvane.exe\"", ""},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    Register(c.registered);
    EXPECT_EQ(GetServiceDir(manager, desktop, kOwner), c.folder) << c.registered;
  }
  // A readable configuration never shows a box, even when the folder comes out empty.
  EXPECT_EQ(std::count_if(
                log.begin(), log.end(),
                [](const std::string& line) { return line.starts_with("MessageBoxA"); }),
            0);
}

TEST_F(ServiceControlTest, GetServiceDirShowsTheNotInstalledBoxOnceWhenNotRegistered) {
  EXPECT_EQ(GetServiceDir(manager, desktop, kOwner), "");
  // The manager is closed before the box is shown, so no handle stays open while the box waits.
  EXPECT_EQ(log, (Log{"OpenSCManagerA(, 0xf003f) = 1",
                      "OpenServiceA(1, ZelmDataBackup, 0x1) = 0", "CloseServiceHandle(1)",
                      kNotInstalledBox}));
}

TEST_F(ServiceControlTest, GetServiceDirShowsTheNotInstalledBoxWithoutManagerRights) {
  Register(NativePath("D:/Backup/Brisvane.exe"));
  // Refusing all access makes the first open fail, so the log holds that open and the box and
  // nothing is closed.
  manager.refused_manager_access = {kScManagerAllAccess};
  EXPECT_EQ(GetServiceDir(manager, desktop, kOwner), "");
  EXPECT_EQ(log, (Log{"OpenSCManagerA(, 0xf003f) = 0", kNotInstalledBox}));
}

TEST_F(ServiceControlTest, GetServiceDirAbortsSilentlyWhenTheConfigurationCannotBeRead) {
  Register(NativePath("D:/Backup/Brisvane.exe"));
  manager.config_query_fails_from = 1;
  EXPECT_THROW(GetServiceDir(manager, desktop, kOwner), SilentAbort);
  // Both handles are closed before SilentAbort leaves, and no box is shown.
  EXPECT_EQ(log, (Log{"OpenSCManagerA(, 0xf003f) = 1",
                      "OpenServiceA(1, ZelmDataBackup, 0x1) = 2",
                      "QueryServiceConfigA(2, 4096) = false", "CloseServiceHandle(2)",
                      "CloseServiceHandle(1)"}));
}

TEST_F(ServiceControlTest, StopServiceAsksARunningServiceOnceAndDoesNotWait) {
  Register("Brisvane.exe", kServiceRunning);
  StopService(manager, "", kServiceName);
  EXPECT_EQ(manager.services[kServiceName].state, kServiceStopPending);
  StopService(manager, "", kServiceName);
  // The second call finds the service stop pending (3) and sends nothing; each call opens its own
  // manager and service, here 1 and 2, then 3 and 4.
  EXPECT_EQ(
      log,
      (Log{"OpenSCManagerA(, 0x20000000) = 1",
           "OpenServiceA(1, ZelmDataBackup, 0xa0000000) = 2", "QueryServiceStatus(2) = 4",
           "ControlService(2, 1) = true", "CloseServiceHandle(2)",
           "CloseServiceHandle(1)", "OpenSCManagerA(, 0x20000000) = 3",
           "OpenServiceA(3, ZelmDataBackup, 0xa0000000) = 4", "QueryServiceStatus(4) = 3",
           "CloseServiceHandle(4)", "CloseServiceHandle(3)"}));
}

TEST_F(ServiceControlTest, StopServiceSendsNothingUnlessTheServiceIsRunning) {
  // Every state but running, with a new manager each round so the service handle is always 2.
  for (const std::uint32_t state :
       {kServiceStopped, kServiceStartPending, kServiceStopPending,
        kServiceContinuePending, kServicePausePending, kServicePaused}) {
    Log own_log;
    test::FakeServiceManager fresh(own_log);
    fresh.services[kServiceName] = test::FakeService{"Brisvane.exe", state};
    StopService(fresh, "", kServiceName);
    // Five lines: two opens, the query and two closes, with no control request.
    EXPECT_EQ(own_log.size(), 5u) << state;
    EXPECT_EQ(own_log[2], "QueryServiceStatus(2) = " + std::to_string(state));
    EXPECT_EQ(fresh.services[kServiceName].state, state);
    EXPECT_TRUE(fresh.open_handles().empty());
  }
}

TEST_F(ServiceControlTest, StopServiceGivesUpQuietlyOnEveryFailure) {
  Register("Brisvane.exe", kServiceRunning);
  manager.status_query_fails = true;
  StopService(manager, "", kServiceName);
  manager.refused_manager_access = {kGenericExecute};
  StopService(manager, "", kServiceName);
  StopService(manager, "", kServiceName);
  manager.refused_manager_access.clear();
  StopService(manager, "", "OtherService");
  // A failed query still closes both handles; a refused manager adds one line and no number, so
  // the next manager is 3; an unknown service name closes only the manager.
  EXPECT_EQ(
      log,
      (Log{"OpenSCManagerA(, 0x20000000) = 1",
           "OpenServiceA(1, ZelmDataBackup, 0xa0000000) = 2",
           "QueryServiceStatus(2) = false", "CloseServiceHandle(2)",
           "CloseServiceHandle(1)", "OpenSCManagerA(, 0x20000000) = 0",
           "OpenSCManagerA(, 0x20000000) = 0", "OpenSCManagerA(, 0x20000000) = 3",
           "OpenServiceA(3, OtherService, 0xa0000000) = 0", "CloseServiceHandle(3)"}));
  EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
}

TEST_F(ServiceControlTest, StopServicePassesTheMachineName) {
  StopService(manager, "server7", kServiceName);
  // The machine name goes to the manager's open as given.
  EXPECT_EQ(log.front(), "OpenSCManagerA(server7, 0x20000000) = 1");
}

class RegisterAndStartTest : public ServiceControlTest {
 protected:
  void SetUp() override {
    // A program folder with a blank, so the expected registration must be quoted.
    desktop.program_path = NativePath("C:/Program Files/Nobrel/update.exe");
  }
  const std::string quoted_program_ =
      "\"" + NativePath("C:/Program Files/Nobrel/Brisvane.exe") + "\"";
};

TEST_F(RegisterAndStartTest, RegistersAMissingServiceWithTheQuotedPathAndStartsIt) {
  RegisterAndStartService(manager, desktop);
  // The service is created through a manager opened with creation rights (0x2) and its handle
  // closed at once; a second manager with execute access then queries and starts it.
  EXPECT_EQ(
      log,
      (Log{"OpenSCManagerA(, 0x2) = 1",
           "CreateServiceA(1, ZelmDataBackup, ZelmDataBackup, 0x2, 0x10, 2, 1, " +
               quoted_program_ + ") = 2",
           "CloseServiceHandle(2)", "CloseServiceHandle(1)",
           "OpenSCManagerA(, 0x20000000) = 3",
           "OpenServiceA(3, ZelmDataBackup, 0xa0000000) = 4", "QueryServiceStatus(4) = 1",
           "StartServiceA(4) = true", "CloseServiceHandle(4)", "CloseServiceHandle(3)"}));
  EXPECT_EQ(manager.services[kServiceName].binary_path, quoted_program_);
  EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
}

TEST_F(RegisterAndStartTest, ARegisteredServiceKeepsItsPathAndIsStarted) {
  Register(NativePath("D:/Old/Brisvane.exe"), kServiceStopped);
  RegisterAndStartService(manager, desktop);
  // Creation on a registered name gives 0, and that manager is closed right away.
  EXPECT_EQ(log[1],
            "CreateServiceA(1, ZelmDataBackup, ZelmDataBackup, 0x2, 0x10, 2, 1, " +
                quoted_program_ + ") = 0");
  EXPECT_EQ(log[2], "CloseServiceHandle(1)");
  EXPECT_EQ(manager.services[kServiceName].binary_path,
            NativePath("D:/Old/Brisvane.exe"));
  EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
}

TEST_F(RegisterAndStartTest, APausedServiceIsContinuedAfterItsStartFails) {
  Register("Brisvane.exe", kServicePaused);
  RegisterAndStartService(manager, desktop);
  EXPECT_EQ((Log{log.begin() + 5, log.end()}),
            (Log{"QueryServiceStatus(3) = 7", "StartServiceA(3) = false",
                 "ControlService(3, 3) = true", "CloseServiceHandle(3)",
                 "CloseServiceHandle(2)"}));
  EXPECT_EQ(manager.services[kServiceName].state, kServiceRunning);
}

TEST_F(RegisterAndStartTest, AServiceThatCannotStartGetsTheContinueRequestAndNoReport) {
  manager.services[kServiceName] =
      test::FakeService{"Brisvane.exe", kServiceStopped, true};
  RegisterAndStartService(manager, desktop);
  // The refused start is followed by a continue request, which fails as the service is not paused,
  // and nothing is shown.
  EXPECT_EQ((Log{log.begin() + 5, log.end()}),
            (Log{"QueryServiceStatus(3) = 1", "StartServiceA(3) = false",
                 "ControlService(3, 3) = false", "CloseServiceHandle(3)",
                 "CloseServiceHandle(2)"}));
  EXPECT_EQ(manager.services[kServiceName].state, kServiceStopped);
}

TEST_F(RegisterAndStartTest, NothingIsSentInAPendingOrRunningState) {
  for (const std::uint32_t state : {kServiceStopPending, kServiceStartPending,
                                    kServiceRunning, kServicePausePending}) {
    Log own_log;
    test::FakeServiceManager fresh(own_log);
    fresh.services[kServiceName] = test::FakeService{"Brisvane.exe", state};
    RegisterAndStartService(fresh, desktop);
    // In these states only the query is made before both handles are closed.
    EXPECT_EQ((Log{own_log.begin() + 5, own_log.end()}),
              (Log{"QueryServiceStatus(3) = " + std::to_string(state),
                   "CloseServiceHandle(3)", "CloseServiceHandle(2)"}))
        << state;
    EXPECT_EQ(fresh.services[kServiceName].state, state);
    EXPECT_TRUE(fresh.open_handles().empty());
  }
}

TEST_F(RegisterAndStartTest, WithoutCreationRightsNothingHappensAtAll) {
  Register("Brisvane.exe", kServiceStopped);
  manager.refused_manager_access = {kScManagerCreateService};
  RegisterAndStartService(manager, desktop);
  // Without creation rights the first manager cannot be opened and nothing else is tried, not even
  // the start.
  EXPECT_EQ(log, (Log{"OpenSCManagerA(, 0x2) = 0"}));
  EXPECT_EQ(manager.services[kServiceName].state, kServiceStopped);
}

TEST_F(RegisterAndStartTest, GivesUpQuietlyWhenTheSecondOpenOrTheQueryFails) {
  Register("Brisvane.exe", kServiceStopped);
  manager.refused_manager_access = {kGenericExecute};
  RegisterAndStartService(manager, desktop);
  // A refused execute open ends the call after creation, with nothing left to close.
  EXPECT_EQ(log.back(), "OpenSCManagerA(, 0x20000000) = 0");
  manager.refused_manager_access.clear();
  manager.status_query_fails = true;
  log.clear();
  // Second round: the managers are 2 and 3 and the service is 4; the failed query closes 4 and
  // then 3, and the service stays stopped.
  RegisterAndStartService(manager, desktop);
  EXPECT_EQ(log.back(), "CloseServiceHandle(3)");
  EXPECT_EQ(log[log.size() - 3], "QueryServiceStatus(4) = false");
  EXPECT_EQ(manager.services[kServiceName].state, kServiceStopped);
}

}  // namespace
}  // namespace bv::update
