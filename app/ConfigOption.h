// --config PATH, an option of both robot programs: where "Config.txt" is
// read at start and written by "save config". Without it,
// ChooseConfigLocation (ConfigLocation.h) decides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The help line of the option.
extern const char* const kConfigOptionHelp;

// Takes --config PATH at args[i]: returns true and leaves i on PATH, or
// sets `error` when PATH is missing or empty. False for any other argument.
bool ParseConfigOption(const std::vector<std::string_view>& args, std::size_t& i,
                       std::string& path, std::string& error);

}  // namespace app
