#include "app/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "app/RobotError.h"

namespace app {

namespace {

[[noreturn]] void RaiseIOError(int error) {
  if (error == ENOENT) throw RobotError("File not found");
  throw RobotError("I/O error " + std::to_string(error));
}

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting a failure (a delayed write error shows up here).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string ReadAll(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) RaiseIOError(errno);
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(file.get(), block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIOError(errno);
    }
    content.append(block, static_cast<std::size_t>(n));
  }
  return content;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIOError(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ConfigLines ReadConfigFile(const std::string& path) {
  const std::string content = ReadAll(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size() && lines.size() < 4) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::size_t textEnd = end;
    if (textEnd > start && content[textEnd - 1] == '\r') --textEnd;
    lines.push_back(content.substr(start, textEnd - start));
    start = end + 1;
  }
  lines.resize(4);
  return ConfigLines{lines[0], lines[1], lines[2], lines[3]};
}

void WriteConfigFile(const std::string& path, const ConfigLines& lines) {
  const std::string content =
      lines.uin + "\r\n" + lines.password + "\r\n" + lines.nick + "\r\n" + lines.subject + "\r\n";
  // The file holds the account's password: the new one is created readable
  // by its owner only, and replaces the old one only once it is complete.
  std::string temporary = path + ".XXXXXX";
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) RaiseIOError(errno);
  try {
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) RaiseIOError(errno);
    WriteAll(file.get(), content);
    if (::fsync(file.get()) != 0) RaiseIOError(errno);
    if (file.close() != 0) RaiseIOError(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) RaiseIOError(errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace app
