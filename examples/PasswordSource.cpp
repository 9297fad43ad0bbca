/*
 * Reads a password from the first line of a file using POSIX calls, or from an environment
 * variable. Either source yields an empty string when nothing is there, and only the file reader
 * reports failures, through its out parameter.
 */
#include "examples/PasswordSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace examples {

std::string ReadPasswordFile(const std::string& path, std::string& error) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    error = "cannot read the password file " + path + ": " + std::strerror(errno);
    return {};
  }
  // Only the first line counts; a password is short, so reading stops
  // there instead of taking in whatever else the file holds.
  std::string line;
  char chunk[256];
  for (;;) {
    const ssize_t got = ::read(file, chunk, sizeof chunk);
    // A read interrupted by a signal is retried, not reported as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read the password file " + path + ": " + std::strerror(errno);
      ::close(file);
      return {};
    }
    if (got == 0) break;
    // A chunk that holds a newline contributes only the bytes before it and ends the loop;
    // otherwise the whole chunk is appended.
    const char* end = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<std::size_t>(got)));
    line.append(chunk, end != nullptr ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(got));
    if (end != nullptr) break;
  }
  ::close(file);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string PasswordFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace examples
