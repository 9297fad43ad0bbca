#include "app/ConfigLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "app/ConfigFile.h"
#include "platform/ProgramPath.h"

namespace app {

namespace {

constexpr std::string_view kUserFolderName = "zorvel";

// Where packages and admins put programs that all users share.
constexpr std::array<std::string_view, 4> kSystemPrefixes = {"/usr/", "/bin/", "/sbin/", "/opt/"};

bool IsAbsolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

// "/" becomes empty, ready for "/" and a name to follow.
std::string WithoutTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string HomeOfAccount() {
  // getpwuid_r: the buffer is the caller's, so no other thread's lookup
  // can overwrite the answer.
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr)
    return {};
  return found->pw_dir;
}

}  // namespace

ConfigEnvironment ConfigEnvironment::OfThisProcess() {
  ConfigEnvironment env;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) env.xdgConfigHome = xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    env.home = home;
  } else {
    env.home = HomeOfAccount();
  }
  return env;
}

bool IsInstalledProgramFolder(const std::string& programDir) {
  if (!IsAbsolute(programDir)) return true;
  const std::string folder = WithoutTrailingSlashes(programDir) + "/";
  for (const std::string_view prefix : kSystemPrefixes)
    if (folder.starts_with(prefix)) return true;
  // Root can write every folder: ownership, not the permission bits, tells
  // a folder of one's own.
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || status.st_uid != ::geteuid()) return true;
  return ::access(folder.c_str(), W_OK) != 0;
}

ConfigLocation DefaultConfigLocation(const std::string& programDir, const ConfigEnvironment& env) {
  const bool installed = IsInstalledProgramFolder(programDir);
  const std::string beside = WithoutTrailingSlashes(programDir) + "/" + ConfigFileName;
  if (!installed && !ConfigFileMissing(beside)) return ConfigLocation(beside);
  std::string base;
  if (IsAbsolute(env.xdgConfigHome)) {
    base = WithoutTrailingSlashes(env.xdgConfigHome);
  } else if (IsAbsolute(env.home)) {
    base = WithoutTrailingSlashes(env.home) + "/.config";
  } else {
    // No home at all: the program's own folder when it is the user's, else
    // the current one; never an installed program's.
    return ConfigLocation(installed ? std::string(ConfigFileName) : beside);
  }
  ConfigLocation location(base + "/" + std::string(kUserFolderName) + "/" + ConfigFileName);
  location.inUserFolder = true;
  return location;
}

ConfigLocation ChooseConfigLocation(const std::string& configOption) {
  if (!configOption.empty()) return ConfigLocation(configOption);
  return DefaultConfigLocation(platform::ProgramDirectory(), ConfigEnvironment::OfThisProcess());
}

}  // namespace app
