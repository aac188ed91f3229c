/*
 * Holds the file open for writing on a thread of its own, sharing only reading, so other handles
 * asking to write fail until the sleep ends. The constructor waits on the promise for the open's
 * outcome; the destructor joins the thread.
 */
#include <windows.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "platform/win32_text.h"
#include "service/log/tests/other_writer.h"

namespace bv::test {

struct OtherWriter::State {
  std::thread holder;
};

OtherWriter::OtherWriter(const std::string& path, std::chrono::milliseconds hold)
    : state_(std::make_unique<State>()) {
  std::promise<bool> ready;
  auto opened = ready.get_future();
  state_->holder = std::thread([path, hold, &ready] {
    const HANDLE file =
        CreateFileW(Win32Path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ready.set_value(file != INVALID_HANDLE_VALUE);
    if (file == INVALID_HANDLE_VALUE) return;
    Sleep(static_cast<DWORD>(hold.count()));
    CloseHandle(file);
  });
  // When the open failed, the thread has already returned; joining it before throwing leaves no
  // joinable thread to terminate the program.
  if (!opened.get()) {
    state_->holder.join();
    throw std::runtime_error("the other writer could not hold " + path);
  }
}

OtherWriter::~OtherWriter() { state_->holder.join(); }

}  // namespace bv::test
