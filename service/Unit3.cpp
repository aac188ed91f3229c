/*
 * Builds the service's fixed texts from the product name, the version number and a contact note,
 * and implements the lifecycle of TZelmDataBackup. ServiceCreate sets the log date, creates the
 * jdbak.ini access object beside the program and logs the start line. The install and start hooks
 * write their descriptions through the writer injected at construction. Each timer tick passes the
 * configuration to the scheduler, and ConfigFile throws until ServiceCreate has run.
 */
#include "service/Unit3.h"

#include <stdexcept>

#include "platform/date_time.h"
#include "platform/env.h"
#include "service/log/activity_log.h"
#include "service/product_version.h"
#include "service/scheduler.h"

namespace bv {
namespace {

constexpr char kProductName[] = "Nobrel单机版";
// The maker's contact note: eleven ASCII characters.
constexpr char kContactNote[] = "tel 5550199";

std::string ProductVersion() {
  return std::string(kProductName) + " V" + kProductVersionNumber;
}

}  // namespace

std::string StartLineText() {
  return ProductVersion() + " " + kContactNote + ". 服务启动!";
}

std::string StopLineText() {
  return ProductVersion() + " " + kContactNote + ". 服务停止!";
}

std::string InstallDescriptionText() {
  // Only the install description puts a full-width "！" after the version; the start description
  // has no mark there.
  return ProductVersion() + "！" + " " + kContactNote + ".";
}

std::string StartDescriptionText() { return ProductVersion() + " " + kContactNote + "."; }

TZelmDataBackup::TZelmDataBackup(DescriptionWriter write_description)
    : write_description_(std::move(write_description)) {}

void TZelmDataBackup::ServiceCreate() {
  Env& env = CurrentEnv();
  // The log date is set before the start line is written.
  SetLogDate(FormatShortDate(env.Now(), env.Formats()));
  config_file_ = std::make_unique<IniFile>(ProgramFolder() + "jdbak.ini");
  WriteLog(StartLineText());
}

void TZelmDataBackup::ServiceAfterInstall() {
  write_description_(kServiceName, InstallDescriptionText());
}

void TZelmDataBackup::ServiceStart() {
  write_description_(kServiceName, StartDescriptionText());
}

// The configuration comes through ConfigFile, so a tick before ServiceCreate throws
// std::logic_error.
void TZelmDataBackup::Timer1Timer() { scheduler_.Tick(ConfigFile()); }

IniFile& TZelmDataBackup::ConfigFile() {
  if (!config_file_) throw std::logic_error("ConfigFile used before ServiceCreate");
  return *config_file_;
}

}  // namespace bv
