// --config PATH, an option of both robot programs: where "Config.txt" is
// read at start and written by "save config". Without it,
// ChooseConfigLocation (ConfigLocation.h) decides.
#pragma once

#include <string>

namespace cli {
class Program;
}  // namespace cli

namespace app {

// Declares --config PATH on `program`; a PATH given is kept in `path`.
void AddConfigOption(cli::Program& program, std::string& path);

}  // namespace app
