#include "support/ProxyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The proxies start in well under a second; the margin is for loaded CI
// machines. A port taken between our probe and the proxy's bind is retried
// on a new port.
constexpr milliseconds kStartDeadline{20'000};
constexpr milliseconds kStopDeadline{5'000};
constexpr milliseconds kPollGap{5};
constexpr int kStartAttempts = 5;

struct Binary {
  const char* name;
  const char* package;
};

std::vector<Binary> BinariesFor(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::Socks4:
      return {{"danted", "dante-server"}};
    case ProxyKind::Socks4a:
      return {
          {"sshd", "openssh-server"}, {"ssh", "openssh-client"}, {"ssh-keygen", "openssh-client"}};
    case ProxyKind::Socks5:
    case ProxyKind::Socks5Auth:
      return {{"microsocks", "microsocks"}};
    case ProxyKind::HttpConnect:
    case ProxyKind::HttpConnectAuth:
      return {{"tinyproxy", "tinyproxy"}};
    case ProxyKind::HttpForward:
      return {{"squid", "squid"}};
  }
  return {};
}

// Absolute path of an executable: PATH first, then the usual places, since a
// non-login root shell may lack /usr/sbin (danted, sshd live there). sshd must
// be started by its absolute path anyway.
std::optional<std::string> FindBinary(const char* name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream in{path};
    for (std::string dir; std::getline(in, dir, ':');) {
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  for (const char* dir :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    dirs.emplace_back(dir);
  }
  for (const std::string& dir : dirs) {
    std::string candidate = dir + "/" + name;
    if (candidate.front() == '/' && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A loopback port with nothing bound to it at the moment of the call.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// Whether `pid` itself holds a socket listening on `port`. A port that
// accepts could belong to a stranger that took it between our probe and the
// proxy's bind, while the proxy is on its way out. nullopt when /proc does
// not tell (restricted container): the caller then trusts the port.
std::optional<bool> ListensOn(pid_t pid, std::uint16_t port) {
  std::vector<std::string> inodes;
  bool readable = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in{table};
    std::string line;
    if (!std::getline(in, line)) continue;  // the header
    readable = true;
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream fields{line};
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const std::size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos &&
          std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) {
        inodes.push_back("socket:[" + inode + "]");
      }
    }
  }
  if (!readable) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator fds{"/proc/" + std::to_string(pid) + "/fd", ec};
  if (ec) return std::nullopt;
  for (const fs::directory_entry& fd : fds) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && std::find(inodes.begin(), inodes.end(), target.string()) != inodes.end()) {
      return true;
    }
  }
  return false;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out << text;
  return static_cast<bool>(out.flush());
}

void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Copies tests/support/proxies/<name>.in to <dir>/<name> with its
// placeholders filled in.
bool Instantiate(const std::string& name, const fs::path& dir, std::uint16_t port,
                 std::uint16_t port2, std::string& error) {
  const fs::path source = fs::path{ZORVEL_PROXY_TEMPLATES} / (name + ".in");
  std::string text = ReadFile(source);
  if (text.empty()) {
    error = "cannot read the template " + source.string();
    return false;
  }
  ReplaceAll(text, "@PORT@", std::to_string(port));
  ReplaceAll(text, "@PORT2@", std::to_string(port2));
  ReplaceAll(text, "@DIR@", dir.string());
  if (!WriteFile(dir / name, text)) {
    error = "cannot write " + (dir / name).string();
    return false;
  }
  return true;
}

// Starts argv[0] with stdin from /dev/null and stdout and stderr into
// `logFile`. Descriptors of the test (sockets under test among them) are not
// inherited, so a proxy can never hold one of them open.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& logFile, std::string& error) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "posix_spawn " + args[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// Waits for `pid` to end and reaps it. False if it is still running at the
// deadline. An external process offers nothing to block on portably, hence
// the short polling gap.
bool WaitForExit(pid_t pid, milliseconds deadline, int* status = nullptr) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    int local = 0;
    const pid_t rc = ::waitpid(pid, &local, WNOHANG);
    if (rc == pid || (rc < 0 && errno == ECHILD)) {
      if (status != nullptr) *status = local;
      return true;
    }
    if (Clock::now() >= until) return false;
    ::poll(nullptr, 0, static_cast<int>(kPollGap.count()));
  }
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

const char* ProxyKindName(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::Socks4:
      return "Socks4";
    case ProxyKind::Socks4a:
      return "Socks4a";
    case ProxyKind::Socks5:
      return "Socks5";
    case ProxyKind::Socks5Auth:
      return "Socks5Auth";
    case ProxyKind::HttpConnect:
      return "HttpConnect";
    case ProxyKind::HttpConnectAuth:
      return "HttpConnectAuth";
    case ProxyKind::HttpForward:
      return "HttpForward";
  }
  return "?";
}

bool RunningInCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view{ci} == "true";
}

ProxyServer::StartResult ProxyServer::Start(ProxyKind kind) {
  StartResult result;
  for (const Binary& binary : BinariesFor(kind)) {
    if (!FindBinary(binary.name)) {
      result.missing = std::string{ProxyKindName(kind)} + " proxy: " + binary.name +
                       " is not installed (Debian package " + binary.package + ")";
      return result;
    }
  }
  std::string error;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    const fs::path base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string dirTemplate = (base / "zorvel-proxy-XXXXXX").string();
    if (::mkdtemp(dirTemplate.data()) == nullptr) {
      result.error = "mkdtemp " + dirTemplate + ": " + std::strerror(errno);
      return result;
    }
    std::unique_ptr<ProxyServer> server{new ProxyServer(kind, dirTemplate)};
    if (server->launch(error)) {
      result.server = std::move(server);
      return result;
    }
    error = std::string{ProxyKindName(kind)} + " proxy did not come up (attempt " +
            std::to_string(attempt) + "): " + error + "\n" + server->log();
  }
  result.error = std::move(error);
  return result;
}

ProxyServer::ProxyServer(ProxyKind kind, std::filesystem::path dir)
    : kind_(kind), dir_(std::move(dir)) {}

ProxyServer::~ProxyServer() {
  stopAll();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

bool ProxyServer::launch(std::string& error) {
  const std::string dir = dir_.string();
  port_ = FreePort();
  if (port_ == 0) {
    error = "no free loopback port";
    return false;
  }

  // Starts one process and waits until `port` accepts; false, with the
  // reason, if it ends first or the deadline passes.
  const auto startAndWait = [&](std::vector<std::string> args, const std::string& logName,
                                std::uint16_t port) {
    args.front() = *FindBinary(args.front().c_str());
    const pid_t pid = Spawn(args, dir_ / logName, error);
    if (pid < 0) return false;
    pids_.push_back(pid);
    const auto until = Clock::now() + kStartDeadline;
    for (;;) {
      if (Accepts(port) && ListensOn(pid, port) != false) return true;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pids_.pop_back();  // reaped: its PID must never be signalled again
        error = args.front() + " " + DescribeStatus(status);
        return false;
      }
      if (Clock::now() >= until) {
        error = args.front() + " did not accept on port " + std::to_string(port) + " within " +
                std::to_string(kStartDeadline.count()) + " ms";
        return false;
      }
      ::poll(nullptr, 0, static_cast<int>(kPollGap.count()));
    }
  };

  const std::string port = std::to_string(port_);
  switch (kind_) {
    case ProxyKind::Socks4:
      return Instantiate("danted.conf", dir_, port_, 0, error) &&
             startAndWait(
                 {"danted", "-f", dir + "/danted.conf", "-N", "1", "-p", dir + "/danted.pid"},
                 "danted.out.log", port_);

    case ProxyKind::Socks4a: {
      std::uint16_t sshdPort = FreePort();
      while (sshdPort == port_ && sshdPort != 0) sshdPort = FreePort();
      if (sshdPort == 0) {
        error = "no free loopback port";
        return false;
      }
      // sshd insists on its privilege separation directory; as non-root the
      // mkdir fails and sshd says why in its log.
      ::mkdir("/run/sshd", 0755);
      for (const char* key : {"hostkey", "clientkey"}) {
        const pid_t pid = Spawn(
            {*FindBinary("ssh-keygen"), "-q", "-N", "", "-t", "ed25519", "-f", dir + "/" + key},
            dir_ / "ssh-keygen.log", error);
        int status = 0;
        if (pid < 0) return false;
        if (!WaitForExit(pid, kStartDeadline, &status)) {
          ::kill(pid, SIGKILL);
          WaitForExit(pid, kStopDeadline);
          error = "ssh-keygen did not finish";
          return false;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          error = "ssh-keygen " + DescribeStatus(status);
          return false;
        }
      }
      std::error_code copyError;
      fs::copy_file(dir_ / "clientkey.pub", dir_ / "authorized_keys", copyError);
      if (copyError) {
        error = "authorized_keys: " + copyError.message();
        return false;
      }
      // The key authorises whoever runs the tests: root in CI containers.
      const passwd* user = ::getpwuid(::geteuid());
      const std::string login = user != nullptr ? user->pw_name : "root";
      return Instantiate("sshd_config", dir_, port_, sshdPort, error) &&
             startAndWait({"sshd", "-D", "-e", "-f", dir + "/sshd_config"}, "sshd.log", sshdPort) &&
             startAndWait({"ssh", "-N", "-D", "127.0.0.1:" + port, "-p", std::to_string(sshdPort),
                           "-i", dir + "/clientkey", "-o", "StrictHostKeyChecking=no", "-o",
                           "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o",
                           "ExitOnForwardFailure=yes", login + "@127.0.0.1"},
                          "ssh.log", port_);
    }

    case ProxyKind::Socks5:
      return startAndWait({"microsocks", "-i", "127.0.0.1", "-p", port}, "microsocks.log", port_);

    case ProxyKind::Socks5Auth:
      return startAndWait(
          {"microsocks", "-i", "127.0.0.1", "-p", port, "-u", kUser, "-P", kPassword},
          "microsocks.log", port_);

    case ProxyKind::HttpConnect:
      return Instantiate("tinyproxy.conf", dir_, port_, 0, error) &&
             startAndWait({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"}, "tinyproxy.log",
                          port_);

    case ProxyKind::HttpConnectAuth:
      return Instantiate("tinyproxy-auth.conf", dir_, port_, 0, error) &&
             startAndWait({"tinyproxy", "-d", "-c", dir + "/tinyproxy-auth.conf"}, "tinyproxy.log",
                          port_);

    case ProxyKind::HttpForward: {
      // squid drops root for its "proxy" user, which must be able to write
      // its logs here; each run gets a service name of its own.
      const passwd* proxyUser = ::geteuid() == 0 ? ::getpwnam("proxy") : nullptr;
      if (proxyUser != nullptr) {
        if (::chown(dir.c_str(), proxyUser->pw_uid, proxyUser->pw_gid) != 0) {
          error = std::string("chown of the proxy's folder: ") + std::strerror(errno);
          return false;
        }
      }
      return Instantiate("squid.conf", dir_, port_, 0, error) &&
             startAndWait({"squid", "-N", "-n", "zt" + port, "-f", dir + "/squid.conf"},
                          "squid.log", port_);
    }
  }
  error = "unknown proxy kind";
  return false;
}

void ProxyServer::stopAll() {
  // Reverse order: the ssh client goes before the sshd it is logged in to.
  while (!pids_.empty()) {
    const pid_t pid = pids_.back();
    pids_.pop_back();
    ::kill(pid, SIGTERM);
    if (!WaitForExit(pid, kStopDeadline)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

std::string ProxyServer::log() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator{dir_, ec}) {
    if (entry.path().extension() == ".log") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (const fs::path& file : files) {
    text += "--- " + file.filename().string() + " ---\n" + ReadFile(file);
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  return text;
}

}  // namespace testsupport
