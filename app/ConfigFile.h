// "Config.txt" beside the program: the robot's UIN, its password, the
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

// Reads the file. Raises RobotError "File not found" when it does not
// exist, "I/O error <n>" when it cannot be read.
ConfigLines ReadConfigFile(const std::string& path);

// Writes the four lines so that an old file is never lost: a new file,
// readable and writable by its owner only, is written beside it, flushed to
// disk and renamed over the old one. On any failure the old file stays and
// RobotError is raised ("I/O error <n>").
void WriteConfigFile(const std::string& path, const ConfigLines& lines);

}  // namespace app
