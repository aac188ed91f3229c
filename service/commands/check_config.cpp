// The configuration check: jdbak.ini as the running service reads it, with
// the same reading code, and every finding the service would log.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/profile.h"
#include "service/commands/companion.h"
#include "service/config/config_check.h"
#include "service/config/config_file.h"
#include "service/mirror/path_mapping.h"
#include "service/scheduler.h"

namespace bv {
namespace {

void Print(const std::string& line) { PrintLine(stdout, line); }

// Converts minutes after midnight to "HH:MM": 150 gives "02:30".
std::string Minute(int minute) {
  char text[24];
  std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
  return text;
}

}  // namespace

// Exit codes: 0 when nothing is amiss, 1 with findings, 2 for wrong arguments.
int RunCheckConfigCommand(const std::vector<std::string>& arguments) {
  // More than one argument prints the usage and exits with 2. With no argument, jdbak.ini beside
  // the program is used.
  if (arguments.size() > 1) {
    PrintLine(stderr, "Usage: brisvane --check-config [<jdbak.ini>]");
    return 2;
  }
  const std::string path =
      arguments.empty() ? ProgramFolder() + "jdbak.ini" : arguments.front();
  Env& env = CurrentEnv();
  const DateTime now = env.Now();
  const LocaleFormats formats = env.Formats();
  const IniFile config(path);
  Print("配置文件:" + path);

  std::vector<std::string> findings;
  // A missing or unreadable file is itself a finding, so either one leads to exit code 1.
  const ProfileAccess access = ProfileProbe(path);
  if (access == ProfileAccess::kUnreadable) findings.push_back("无法读取[" + path + "]");
  if (access == ProfileAccess::kMissing) findings.push_back("文件不存在,各项均取默认值");
  // The text check still runs on an empty string when the file cannot be read.
  for (const ConfigFinding& finding : CheckConfigText(ProfileReadText(path).value_or("")))
    findings.push_back(finding.Shown());

  Print("目录对:");
  for (const ConfiguredPair& pair : ConfiguredPairs(config)) {
    Print("  " + std::to_string(pair.number) + ". " + pair.source + " -> " + pair.target);
    const auto source = ResolveFolder(pair.source);
    const auto target = ResolveFolder(pair.target);
    std::string problem;
    // The finding names the side that did not resolve. When both fail, the source is named.
    if (!source || !target) {
      problem = "[" + (source ? pair.target : pair.source) + "]不是完整路径";
    } else {
      problem = PairRefusal(*source, *target);
      // The mirror folder is printed only for a pair that PairRefusal accepts.
      if (problem.empty()) Print("     备份到 " + MirrorFolder(*source, *target));
    }
    if (!problem.empty())
      findings.push_back("第" + std::to_string(pair.number) + "对目录:" + problem);
  }

  const Schedule schedule = ReadSchedule(config, now, formats);
  Print("计划:每" + std::to_string(schedule.interval) + "天,时间" + schedule.time_text +
        (schedule.catch_up ? ",补做错过的备份" : ",不补做错过的备份"));
  Print("上次备份:" + (schedule.lastdate_missing
                           ? std::string("无(按") + schedule.last_shown + "计)"
                           : schedule.lastdate_text));
  if (schedule.lastdate_unreadable) {
    findings.push_back("无法识别上次备份日期[" + schedule.lastdate_text + "](日期格式" +
                       formats.short_date + "),按到期处理");
  }
  if (schedule.lastdate_in_future) {
    findings.push_back("上次备份日期[" + schedule.lastdate_text + "]晚于今天[" +
                       FormatShortDate(now, formats) + "],按到期处理");
  }
  // Without a readable time, no scheduled backup runs; this is recorded as a finding.
  if (!schedule.minute) {
    findings.push_back("无法识别计划时间time=[" + schedule.time_text +
                       "](应为02:30或02:30:00),不执行计划备份");
  }
  if (const auto next = NextScheduledBackup(schedule, now)) {
    // A next time equal to now means a missed backup is due at once, so it is shown as immediate
    // instead of as a time.
    const bool at_once = *next == now;
    Print("下次计划备份:" + FormatShortDate(*next, formats) + " " +
          (at_once ? "立即(补做)" : Minute(next->hour * 60 + next->minute)));
  } else {
    Print("下次计划备份:无");
  }
  // A pending immediate backup request is only reported; it is not counted as a finding.
  if (config.ReadNumber("bak_config", "now_bak", 0) == 1)
    Print("已请求立即备份(now_bak=1)");

  if (findings.empty()) {
    Print("没有发现问题");
    return 0;
  }
  Print("发现" + std::to_string(findings.size()) + "个问题:");
  for (const std::string& finding : findings) Print("  " + finding);
  return 1;
}

}  // namespace bv
