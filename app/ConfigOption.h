// --config PATH, an option of both robot programs: where "Config.txt" is
// read at start and written by "save config". Without it the file lives
// beside the program, so that a copy run from its own folder keeps its
// settings there; an installed robot, whose program sits in a folder it
// cannot write, is given a file of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The help line of the option.
extern const char* const kConfigOptionHelp;

// "Config.txt" in the folder of the running program.
std::string DefaultConfigPath();

// Takes --config PATH at args[i]: returns true and leaves i on PATH, or
// sets `error` when PATH is missing or empty. False for any other argument.
bool ParseConfigOption(const std::vector<std::string_view>& args, std::size_t& i,
                       std::string& path, std::string& error);

}  // namespace app
