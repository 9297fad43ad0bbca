/*
 * Declares the --config option on a cli::Program, putting a given PATH in the caller's string; its
 * help text describes the default that ChooseConfigLocation picks.
 */
#include "app/ConfigOption.h"

#include "cli/Program.h"

namespace app {

void AddConfigOption(cli::Program& program, std::string& path) {
  program.Text("--config", "PATH",
               "the configuration file, read at start and written\n"
               "by \"save config\" in the window, \"save\" in\n"
               "zorvel-headless (default: Config.txt beside the\n"
               "program when it is there and the folder is the\n"
               "user's, else ~/.config/zorvel/Config.txt)",
               path);
}

}  // namespace app
