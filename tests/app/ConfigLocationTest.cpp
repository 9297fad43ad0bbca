/*
 * Checks where the configuration file is found. It goes beside the program when the program's
 * folder belongs to the user and already holds the file; otherwise it goes into the user's
 * configuration folder, built from the XDG configuration home or else HOME. An explicit option
 * path overrides both. inUserFolder marks the locations whose folders a save may create: a missing
 * file there is noted on start-up rather than reported as an error, and the first save creates its
 * folders for the owner alone. A path named by the operator gets neither treatment.
 */
#include "app/ConfigLocation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "TempDir.h"
#include "app/ConfigFile.h"
#include "app/RobotError.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

fs::perms Permissions(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

// Program folders are passed with a trailing slash.
std::string Folder(const fs::path& path) {
  return path.string() + "/";
}

// A program folder that is not the user's own: for root, a folder owned by
// another user; for anybody else, one they cannot write.
void GiveAway(const fs::path& folder) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
}

TEST(ConfigLocationTest, BesideAProgramOfTheUsersOwnWhereTheFileIs) {
  TempDir dir;
  const fs::path own = dir.path() / "own";
  const fs::path given = dir.path() / "given";
  fs::create_directories(own);
  fs::create_directories(given);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(own / ConfigFileName, "1\r\n"));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(given / ConfigFileName, "1\r\n"));
  ASSERT_NO_FATAL_FAILURE(GiveAway(given));
  // These paths are never touched; the expected locations only name them.
  const ConfigEnvironment env{"/xdg", "/home/u"};

  struct Row {
    const char* what;
    std::string programDir;
    std::string path;
    bool inUserFolder;
  };
  const Row rows[] = {
      {"the user's folder with the file", Folder(own), (own / ConfigFileName).string(), false},
      {"the same without the final slash", own.string(), (own / ConfigFileName).string(), false},
      {"the user's folder without the file", Folder(dir.path()), "/xdg/zorvel/Config.txt", true},
      {"another user's folder with the file", Folder(given), "/xdg/zorvel/Config.txt", true},
      {"an installed program", "/usr/bin/", "/xdg/zorvel/Config.txt", true},
      {"an unknown folder", "", "/xdg/zorvel/Config.txt", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ConfigLocation location = DefaultConfigLocation(row.programDir, env);
    EXPECT_EQ(location.path, row.path);
    EXPECT_EQ(location.inUserFolder, row.inUserFolder);
  }
  // Write permission is restored so TempDir can remove the folder.
  fs::permissions(given, fs::perms::owner_all);
}

TEST(ConfigLocationTest, InstalledProgramFolders) {
  TempDir dir;
  // Empty, relative and nonexistent folders all count as installed, so none of them can hold a
  // file of the user's own.
  for (const std::string folder : {"/usr/bin/", "/usr/local/bin/", "/bin/", "/sbin/",
                                   "/opt/zorvel/", "", "bin/", "/no/such/folder/"})
    EXPECT_TRUE(IsInstalledProgramFolder(folder)) << folder;
  EXPECT_FALSE(IsInstalledProgramFolder(Folder(dir.path())));
  ASSERT_NO_FATAL_FAILURE(GiveAway(dir.path()));
  // The same folder counts as installed once the user no longer owns it or can no longer write it.
  EXPECT_TRUE(IsInstalledProgramFolder(Folder(dir.path())));
  fs::permissions(dir.path(), fs::perms::owner_all);
}

TEST(ConfigLocationTest, TheUsersConfigurationFolder) {
  struct Row {
    ConfigEnvironment env;
    std::string path;
  };
  const Row rows[] = {
      {{"/home/u/.cfg", "/home/u"}, "/home/u/.cfg/zorvel/Config.txt"},
      {{"/home/u/.cfg/", "/home/u"}, "/home/u/.cfg/zorvel/Config.txt"},
      {{"", "/home/u"}, "/home/u/.config/zorvel/Config.txt"},
      // Only an absolute path counts, as the base directory rules say.
      {{"relative/cfg", "/home/u"}, "/home/u/.config/zorvel/Config.txt"},
      {{"", "/home/u/"}, "/home/u/.config/zorvel/Config.txt"},
      {{"", "/"}, "/.config/zorvel/Config.txt"},
      {{"/", "/home/u"}, "/zorvel/Config.txt"},
  };
  // A program in /usr/bin always sends the file to the user's configuration folder, so only the
  // environment decides the path.
  for (const Row& row : rows) {
    const ConfigLocation location = DefaultConfigLocation("/usr/bin/", row.env);
    EXPECT_EQ(location.path, row.path) << row.env.xdgConfigHome << " " << row.env.home;
    EXPECT_TRUE(location.inUserFolder);
  }
  // No home at all: never beside an installed program, and no folder is
  // made.
  const ConfigLocation homeless = DefaultConfigLocation("/usr/bin/", {"", ""});
  EXPECT_EQ(homeless.path, "Config.txt");
  EXPECT_FALSE(homeless.inUserFolder);
  TempDir own;
  // Without a home, the user's own program folder is used even though it holds no file.
  const ConfigLocation homelessOwn = DefaultConfigLocation(Folder(own.path()), {"", ""});
  EXPECT_EQ(homelessOwn.path, (own.path() / ConfigFileName).string());
  EXPECT_FALSE(homelessOwn.inUserFolder);
}

TEST(ConfigLocationTest, TheConfigOptionWins) {
  const ConfigLocation chosen = ChooseConfigLocation("/etc/zorvel/room/Config.txt");
  EXPECT_EQ(chosen.path, "/etc/zorvel/room/Config.txt");
  EXPECT_FALSE(chosen.inUserFolder);
  // Without it, the default of this test program, which sits beside no
  // Config.txt.
  const ConfigLocation fallback = ChooseConfigLocation("");
  // The fallback must equal the default computed for this executable's own folder and the real
  // environment.
  EXPECT_EQ(fallback.path,
            DefaultConfigLocation(Folder(fs::canonical("/proc/self/exe").parent_path()),
                                  ConfigEnvironment::OfThisProcess())
                .path);
  EXPECT_TRUE(fallback.path.ends_with("/zorvel/Config.txt")) << fallback.path;
}

using FirstStartTest = EngineFixture;

// The default file of an installed robot before anything was saved: no
// error, one Console line; the first save makes the folders for the
// owner alone.
TEST_F(FirstStartTest, NoFileYetIsNotedAndTheFirstSaveMakesTheFolder) {
  TempDir dir;
  const fs::path base = dir.path() / "home" / ".config";
  // An installed program with a configuration home set, so the file goes below that home.
  ConfigLocation location = DefaultConfigLocation("/usr/bin/", {base.string(), "/nowhere"});
  ASSERT_TRUE(location.inUserFolder);
  const fs::path file = base / "zorvel" / ConfigFileName;
  ASSERT_EQ(location.path, file.string());
  {
    Robot robot(location);
    // The file does not exist yet, so the form gets the initial fields.
    EXPECT_EQ(robot.engine.FormCreate().Edit2, "0");
    EXPECT_TRUE(robot.errors.empty()) << robot.errors.front();
    EXPECT_EQ(robot.consoleLog.Take(),
              Lines{"no configuration yet: " + file.string() + " will be written on save"});

    robot.engine.Button2Click("4242", "pw");
    robot.engine.saveconfig1Click();
    EXPECT_EQ(robot.consoleLog.Take(), Lines{"Config saved"});
    // The nick line is the operator's nick and the subject line is empty.
    EXPECT_EQ(ReadBytes(file), "4242\r\npw\r\nAdMiN\r\n\r\n");
    EXPECT_EQ(Permissions(file), fs::perms::owner_read | fs::perms::owner_write);
    // Each folder the save created, from the home down, gets owner-only permissions.
    for (const fs::path& folder : {dir.path() / "home", base, base / "zorvel"})
      EXPECT_EQ(Permissions(folder), fs::perms::owner_all) << folder;
  }
  // Once the file exists, start-up reads it silently and takes its UIN.
  Robot again(location);
  again.engine.FormCreate();
  EXPECT_TRUE(again.errors.empty());
  EXPECT_TRUE(again.consoleLog.lines.empty());
  EXPECT_EQ(again.client.uin, 4242u);

  // A file the operator named is another matter: its absence is an error,
  // and saving creates no folder for it.
  Robot named(dir.path() / "elsewhere" / ConfigFileName);
  named.engine.FormCreate();
  EXPECT_EQ(named.errors,
            Lines{"cannot read " + dir.path().string() + "/elsewhere/Config.txt: no such file"});
  EXPECT_THROW(named.engine.saveconfig1Click(), RobotError);
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace app::testing
