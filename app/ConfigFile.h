// "Config.txt" (ConfigLocation.h says where it lives): the robot's UIN, its password, the
// operator's nick and the room's subject, one per line, each ended by
// CR LF, 8-bit text without a byte-order mark.
#pragma once

#include <optional>
#include <string>

namespace app {

inline constexpr const char* ConfigFileName = "Config.txt";

// The lines as read. Missing lines read as empty texts; lines after the
// fourth are ignored. A line ends at CR LF or at LF alone.
struct ConfigLines {
  std::string uin;
  std::string password;
  std::string nick;
  std::string subject;
};

// Reads the file. Raises RobotError naming the path and what is wrong in
// words when it cannot: "cannot read /x/Config.txt: no such file",
// "...: is a directory", "...: permission denied".
ConfigLines ReadConfigFile(const std::string& path);

// Writes the four lines so that an old file is never lost: a new file,
// readable and writable by its owner only, is written beside it, flushed to
// disk and renamed over the old one. On any failure the old file stays and
// RobotError is raised ("cannot write /usr/bin/Config.txt: permission
// denied"). The folder must exist.
void WriteConfigFile(const std::string& path, const ConfigLines& lines);

// True when nothing at all is at `path` (as opposed to a file that cannot
// be read).
bool ConfigFileMissing(const std::string& path);

// Creates the folders on the way to `path` that do not exist yet, mode 0700
// each; raises RobotError ("cannot create the folder /x: permission
// denied") when one cannot be made.
void CreateConfigFolder(const std::string& path);

}  // namespace app
