#include "app/ConfigOption.h"

#include "app/ConfigFile.h"
#include "platform/ProgramPath.h"

namespace app {

const char* const kConfigOptionHelp =
    "  --config PATH         the configuration file, read at start and written\n"
    "                        by \"save config\" (default: Config.txt beside the\n"
    "                        program)\n";

std::string DefaultConfigPath() { return platform::ProgramFilePath(ConfigFileName); }

bool ParseConfigOption(const std::vector<std::string_view>& args, std::size_t& i,
                       std::string& path, std::string& error) {
  if (args[i] != "--config") return false;
  if (i + 1 >= args.size() || args[i + 1].empty()) {
    error = "--config needs a file name";
    return true;
  }
  path = std::string(args[++i]);
  return true;
}

}  // namespace app
