// Where an open dialog starts: the caller's folder when it is one, else a folder picker on the
// user's Downloads folder, else wherever the toolkit starts.
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/temp-dir.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;

// Points HOME at a temporary folder and asks dialog_start_folder about it, one table row at a
// time, then once more with a Downloads folder named in user-dirs.dirs. The rows share that home,
// and each creates or removes Downloads to suit itself before asking, so their order does not
// matter.
TEST(DialogStartFolder, CallersFolderThenDownloadsForAFolderPicker) {
  testing::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  // An inherited value could lead to the real user's user-dirs.dirs.
  unsetenv("XDG_CONFIG_HOME");
  const fs::path downloads = home / "Downloads";
  const fs::path chosen = home / "Volumes/Media/Dailies";
  fs::create_directories(chosen);
  testing::write_file(home / "notes.txt", "a file, not a folder");

  struct Case {
    const char* name;
    bool directory;
    std::optional<std::string> default_path;
    bool downloads_exists;
    std::optional<fs::path> start;
  };
  // A default_path that is missing, a file or relative counts as none given. The relative one does
  // name a folder under home, but still leads to Downloads.
  const Case cases[] = {
      {"the caller's folder", true, chosen.string(), true, chosen},
      {"the caller's folder for files too", false, chosen.string(), true, chosen},
      {"no folder given", true, std::nullopt, true, downloads},
      {"a folder that is gone", true, (home / "unplugged").string(), true, downloads},
      {"a file", true, (home / "notes.txt").string(), true, downloads},
      {"a relative path", true, "Volumes/Media/Dailies", true, downloads},
      {"no Downloads folder", true, std::nullopt, false, std::nullopt},
      {"a file picker without a folder", false, std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.downloads_exists) fs::create_directories(downloads);
    else fs::remove_all(downloads);
    OpenDialogOptions options{.directory = c.directory, .default_path = c.default_path};
    EXPECT_EQ(dialog_start_folder(options), c.start) << c.name;
  }

  // The desktop's own name for the Downloads folder counts.
  const fs::path elsewhere = home / "Téléchargements";
  // Downloads exists too, as the last row left it, so the answer shows that the configured name
  // wins.
  fs::create_directories(elsewhere);
  // $HOME stays unexpanded in the file, so the lookup has to put the temporary home in its place.
  testing::write_file(home / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  EXPECT_EQ(dialog_start_folder({.directory = true}), elsewhere);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zamrel
