#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "platform/log_folder_posix.h"
#include "service/log/tests/other_writer.h"

namespace bv::test {

struct OtherWriter::State {
  pid_t child = -1;
};

OtherWriter::OtherWriter(const std::string& path, std::chrono::milliseconds hold)
    : state_(std::make_unique<State>()) {
  // The log file's folder held the way the log writer holds it, so that the
  // child opens the name in it and no link on the way.
  std::string name;
  const int folder = OpenLogFolder(path, name);
  if (folder < 0)
    throw std::runtime_error("the other writer could not open the folder of " + path);
  int ready[2];
  if (pipe(ready) != 0) {
    close(folder);
    throw std::runtime_error("pipe failed");
  }
  std::fflush(nullptr);
  state_->child = fork();
  if (state_->child < 0) {
    close(folder);
    throw std::runtime_error("fork failed");
  }
  if (state_->child == 0) {
    // Only async-signal-safe calls: the parent has other threads.
    const int fd = openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    const char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    timespec pause{static_cast<time_t>(hold.count() / 1000),
                   static_cast<long>(hold.count() % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
    _exit(0);
  }
  close(folder);
  close(ready[1]);
  char ok = 0;
  const bool got = read(ready[0], &ok, 1) == 1;
  close(ready[0]);
  if (!got || !ok) {
    waitpid(state_->child, nullptr, 0);
    throw std::runtime_error("the other writer could not hold " + path);
  }
}

OtherWriter::~OtherWriter() { waitpid(state_->child, nullptr, 0); }

}  // namespace bv::test
