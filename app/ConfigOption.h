// --config PATH, an option of both robot programs: where "Config.txt" is
// read at start and written by "save config". Without it the file lives
// beside the program, so that a copy run from its own folder keeps its
// settings there; an installed robot, whose program sits in a folder it
// cannot write, is given a file of its own.
#pragma once

#include <string>

namespace cli {
class Program;
}  // namespace cli

namespace app {

// "Config.txt" in the folder of the running program.
std::string DefaultConfigPath();

// Declares --config PATH on `program`; a PATH given is kept in `path`.
void AddConfigOption(cli::Program& program, std::string& path);

}  // namespace app
