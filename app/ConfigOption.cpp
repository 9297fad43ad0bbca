#include "app/ConfigOption.h"

namespace app {

const char* const kConfigOptionHelp =
    "  --config PATH         the configuration file, read at start and written\n"
    "                        by \"save config\" (default: Config.txt beside the\n"
    "                        program when it is there and the folder is the\n"
    "                        user's, else ~/.config/zorvel/Config.txt)\n";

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
