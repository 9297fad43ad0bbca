#include "app/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/RobotError.h"
#include "platform/CodePage.h"

namespace app {

namespace {

enum class Access { Read, Write, CreateFolder };

bool FolderOfExists(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0;
}

// What went wrong, in the words an operator reads in a message box.
std::string ErrorWords(Access access, const std::string& path, int error) {
  switch (error) {
    case ENOENT:
      if (access == Access::Read) return "no such file";
      if (!FolderOfExists(path)) return "no such folder";
      break;
    case ENOTDIR:
      return "a part of the path is not a folder";
    case EPERM:
      return "permission denied";
    default:
      break;
  }
  // The system's own words for the rest ("is a directory", "permission
  // denied", "no space left on device"), in lower case to follow the colon.
  std::string words = std::generic_category().message(error);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

// "cannot read /home/u/Config.txt: no such file". File names are UTF-8;
// the robot's texts are Windows-1251.
[[noreturn]] void RaiseIOError(Access access, const std::string& path, int error) {
  const char* verb = access == Access::Read    ? "cannot read "
                     : access == Access::Write ? "cannot write "
                                               : "cannot create the folder ";
  throw RobotError(verb + platform::FromUtf8(path) + ": " + ErrorWords(access, path, error));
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
  if (file.get() < 0) RaiseIOError(Access::Read, path, errno);
  std::string content;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(file.get(), block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIOError(Access::Read, path, errno);
    }
    content.append(block, static_cast<std::size_t>(n));
  }
  return content;
}

void WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIOError(Access::Write, path, errno);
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
  // Every error names the file the operator asked for, not the temporary.
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) RaiseIOError(Access::Write, path, errno);
  try {
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) RaiseIOError(Access::Write, path, errno);
    WriteAll(file.get(), content, path);
    if (::fsync(file.get()) != 0) RaiseIOError(Access::Write, path, errno);
    if (file.close() != 0) RaiseIOError(Access::Write, path, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) RaiseIOError(Access::Write, path, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

bool ConfigFileMissing(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

void CreateConfigFolder(const std::string& path) {
  // Every missing folder on the way, each readable by its owner only: the
  // file in the last one holds the account's password.
  std::size_t slash = path.find('/', 1);
  while (slash != std::string::npos) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
      RaiseIOError(Access::CreateFolder, folder, errno);
    slash = path.find('/', slash + 1);
  }
}

}  // namespace app
