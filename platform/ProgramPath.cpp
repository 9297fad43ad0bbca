/*
 * Finds the running executable's directory once by reading the /proc/self/exe link and caches it
 * in a function-local static, whose initialisation C++ makes thread-safe.
 */
#include "platform/ProgramPath.h"

#include <filesystem>
#include <system_error>

namespace platform {

namespace {

std::string findProgramDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return {};
  std::string directory = exe.parent_path().string();
  // Appends '/' so callers can concatenate a file name directly; "/prog" already gives "/" and is
  // left as is.
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace

std::string ProgramDirectory() {
  // The executable does not move while it runs.
  static const std::string directory = findProgramDirectory();
  return directory;
}

std::string ProgramFilePath(std::string_view fileName) {
  std::string path = ProgramDirectory();
  path += fileName;
  return path;
}

}  // namespace platform
