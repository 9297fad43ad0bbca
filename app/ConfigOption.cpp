#include "app/ConfigOption.h"

#include "app/ConfigFile.h"
#include "cli/Program.h"
#include "platform/ProgramPath.h"

namespace app {

std::string DefaultConfigPath() { return platform::ProgramFilePath(ConfigFileName); }

void AddConfigOption(cli::Program& program, std::string& path) {
  program.Text("--config", "PATH",
               "the configuration file, read at start and written\n"
               "by \"save config\" in the window, \"save\" in\n"
               "zorvel-headless (default: Config.txt beside the\n"
               "program)",
               path);
}

}  // namespace app
