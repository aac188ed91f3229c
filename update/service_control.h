// What the upgrade utility does to the backup service, always through the
// Service Control Manager of the local machine. Each operation opens the
// handles it needs and closes them again, the service's before the
// manager's, on every path; nothing is kept between calls.
#pragma once

#include <string>
#include <string_view>

#include "window/desktop.h"
#include "window/service_manager.h"

namespace bv::update {

using namespace bv::window;

// The quiet failure: the service's configuration could not be read. It ends
// the event handler it passes through, and the window's event dispatch drops
// it without a word.
class SilentAbort {};

// The folder of the registered service program, ending with its separator,
// or empty when the registered path holds none. A manager or service that
// cannot be opened shows the not-installed box once and gives the empty
// folder. A quoted registered path gives the folder without its quote. The
// box belongs to owner, the window that asked.
// Throws SilentAbort when the configuration cannot be read.
std::string GetServiceDir(ServiceManager& manager, Desktop& desktop, void* owner);

// Asks the service to stop when it is running, and returns without waiting
// for it to get there. Never reports anything. machine empty: this machine.
void StopService(ServiceManager& manager, std::string_view machine,
                 std::string_view service_name);

// Registers the service with the quoted path of this program's folder
// followed by the service program, unless it is registered already, then
// starts it when stopped or continues it when paused. Never reports
// anything; waits for nothing.
void RegisterAndStartService(ServiceManager& manager, Desktop& desktop);

// program wrapped in double quotes, so that a blank in its folder cannot make
// the system run another program instead.
std::string QuotedProgram(std::string_view program);

}  // namespace bv::update
