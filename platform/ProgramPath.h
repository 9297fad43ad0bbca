// Where the running program lives: "Config.txt" is kept beside it.
//
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The directory of the running executable (from /proc/self/exe), ending in
// '/'. Empty when it cannot be found, so that ProgramFilePath falls back to
// the current directory.
std::string ProgramDirectory();

// ProgramDirectory() followed by `fileName`.
std::string ProgramFilePath(std::string_view fileName);

}  // namespace platform
