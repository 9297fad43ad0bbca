// A program run by a test as a process of its own: its standard input is a
// pipe the test writes lines to, its standard output and error another
// pipe, read into lines on a thread of its own that wakes the dispatcher
// for each, so that RunUntil sees them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Dispatcher.h"

extern char** environ;

namespace app::testing {

class ChildProcess {
 public:
  // `environment` holds "NAME=VALUE" entries that replace or add to the
  // test's own environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}) {
    // A child that is gone must fail the test's writes, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view name(*entry, std::strcspn(*entry, "="));
      bool replaced = false;
      for (const std::string& set : environment)
        replaced = replaced ||
                   (set.starts_with(name) && set.size() > name.size() && set[name.size()] == '=');
      if (!replaced) envp.push_back(*entry);
    }
    for (const std::string& set : environment) envp.push_back(const_cast<char*>(set.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    reader_ = std::thread([this, fd = output[0]] { ReadLines(fd); });
  }

  // Ends the input, which a well-behaved child takes as its cue to exit;
  // one that is still running after the deadline is killed.
  ~ChildProcess() {
    CloseInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !ExitStatus() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Writes one line and its LF.
  bool Send(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(input_, bytes.data() + written, bytes.size() - written);
      if (n <= 0) return false;
      written += static_cast<std::size_t>(n);
    }
    return true;
  }

  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  int Count(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  bool Has(std::string_view line) const { return Count(line) > 0; }

  bool Signal(int signal) { return pid_ > 0 && !status_ && ::kill(pid_, signal) == 0; }

  // The exit status once the child has ended (reaped here), -1 when a
  // signal ended it; empty while it runs.
  std::optional<int> ExitStatus() {
    if (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
  }

 private:
  void ReadLines(int fd) {
    std::string partial;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      partial.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = partial.find('\n')) != std::string::npos) {
        Keep(partial.substr(0, end));
        partial.erase(0, end + 1);
      }
    }
    if (!partial.empty()) Keep(partial);
    ::close(fd);
  }

  void Keep(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    platform::Dispatcher::instance().wake();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace app::testing
