// Where "Config.txt" is read at start and written by "save config".
//
// A copy of the program run from a folder of the user's own keeps its file
// beside it, where it has always been. An installed program (in /usr/bin,
// or in any folder that is not the user's to write) keeps each user's file
// in the user's configuration folder instead, so that no password ever
// lands beside a program that every user shares. --config names a file
// and overrides both.
#pragma once

#include <string>
#include <utility>

namespace app {

struct ConfigLocation {
  ConfigLocation() = default;
  // A file the user named (--config, a test): a missing file at start is an
  // error, and its folder must exist to save. Implicit, so that a path
  // stands for it wherever a location is wanted.
  ConfigLocation(std::string file)
      : path(std::move(file)) {}                    // NOLINT(google-explicit-constructor)
  ConfigLocation(const char* file) : path(file) {}  // NOLINT(google-explicit-constructor)

  std::string path;
  // The default file in the user's configuration folder: before the first
  // save there is none yet, which start-up only notes in the Console log,
  // and the first save creates its folder (mode 0700).
  bool inUserFolder = false;
};

// What of the process's environment decides the default.
struct ConfigEnvironment {
  // $XDG_CONFIG_HOME as set, possibly empty.
  std::string xdgConfigHome;
  // $HOME, or the home folder of the user's account when it is not set.
  std::string home;

  static ConfigEnvironment OfThisProcess();
};

// True for the folder of an installed program: under /usr, /bin, /sbin or
// /opt, not owned by the user who runs it, not writable by them, or unknown
// (empty). Such a folder never holds a user's file.
bool IsInstalledProgramFolder(const std::string& programDir);

// "Config.txt" in `programDir` (ending in '/') when the file is there and
// the folder is not an installed program's; otherwise
// $XDG_CONFIG_HOME/zorvel/Config.txt, or ~/.config/zorvel/Config.txt when
// that variable is unset or not an absolute path. Without any home folder,
// "Config.txt" in `programDir` if it is the user's, else in the current
// folder.
ConfigLocation DefaultConfigLocation(const std::string& programDir, const ConfigEnvironment& env);

// The file that --config names when it is given (not empty), else the
// default for the running program and its environment.
ConfigLocation ChooseConfigLocation(const std::string& configOption);

}  // namespace app
