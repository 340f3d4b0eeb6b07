// install_update_and_restart and restart_app. What ends the process is run in a copy of this
// test program placed inside a temporary "Old.app" bundle, so the real exit, the real hand-off
// and the real relaunch are observed from outside; refusals are checked in this process.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "platform/desktop-tools-support.h"
#include "platform/desktop-tools.h"
#include "runtime/child-process.h"
#include "shell/dispatcher.h"
#include "updater/hand-off.h"
#include "updater/relaunch.h"
#include "updater/stand-ins.h"
#include "updater/updater-limits.h"
#include "updater/verified-installers.h"

namespace zamrel {
namespace {

using namespace std::chrono_literals;
using testing::HttpFixture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// ---- the program's other roles, chosen by ZAMREL_TEST_DRIVER -------------------------------

[[noreturn]] void driver_fails(const std::string& text) {
  std::fprintf(stderr, "driver: %s\n", text.c_str());
  // _Exit runs no exit handlers and need not flush stdio, so the message is pushed out first.
  std::fflush(stderr);
  // Status 3 marks a refusal or an unexpected answer, apart from the 0 of a completed hand-off and
  // the 4 main returns for an unknown role.
  std::_Exit(3);
}

// Checks, downloads and installs from the release service at ZAMREL_TEST_API.
[[noreturn]] void drive_install() {
  // One state serves all three commands, and each takes its input from the answer before it: the
  // address and digest from the check, the installer path from the download.
  AppState state;
  if (const char* volumes = std::getenv("ZAMREL_TEST_VOLUMES")) set_volumes_folder(volumes);
  // The given version, 2.0.8, is older than the 2.1.0 the tests serve, so the check has an update
  // to offer.
  auto info =
      run_command("check_for_update", {{"apiUrl", std::getenv("ZAMREL_TEST_API")}, {"currentVersion", "2.0.8"}}, state);
  if (!info) driver_fails(info.error());
  auto downloaded = run_command(
      "download_update", {{"downloadUrl", (*info)["downloadUrl"]}, {"expectedSha256", (*info)["sha256"]}}, state);
  if (!downloaded) driver_fails(downloaded.error());
  auto installed =
      run_command("install_update_and_restart", {{"installerPath", (*downloaded)["installerPath"]}}, state);
  // A successful install ends the process inside the command, so getting here is a failure even
  // when the command reports success.
  driver_fails(installed ? "install answered" : installed.error());
}

// Logs its arguments to ZAMREL_TEST_LOG; the first run asks for a restart.
[[noreturn]] void drive_relaunch() {
  const char* log = std::getenv("ZAMREL_TEST_LOG");
  auto argv = current_command_line();
  std::string line;
  // Arguments are joined with bars from the second on, so their boundaries stay visible: --probe,
  // "two words" and an empty argument give "--probe|two words|".
  for (std::size_t i = 1; i < argv.size(); ++i) line += (i > 1 ? "|" : "") + argv[i];
  { std::ofstream(log, std::ios::app) << line << "\n"; }
  // The temporary stream above is already destroyed, so this run's line is in the file and counted
  // below.
  std::string all = read_file(log);
  // The log doubles as the run counter. The first run finds one newline and restarts; the second
  // finds two and exits, which keeps the program from relaunching itself forever.
  if (std::count(all.begin(), all.end(), '\n') == 1) {
    AppState state;
    auto answered = run_command("restart_app", Json::object(), state);
    driver_fails(answered ? "restart answered" : answered.error());
  }
  std::_Exit(0);
}

// Places a copy of this program inside `bundle`/Contents/MacOS, as a bundled application is.
std::filesystem::path install_driver(const std::filesystem::path& bundle) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto driver = bundle / "Contents" / "MacOS" / "zamrel";
  std::filesystem::create_directories(driver.parent_path());
  std::error_code ec;
  // A symbolic link would not do, since /proc/self/exe resolves to the link's target, outside the
  // bundle. A hard link gives the program a path of its own inside it.
  std::filesystem::create_hard_link(self, driver, ec);
  // Hard links can't cross file systems, so when the temporary folder lies on another one the
  // program is copied instead.
  if (ec) std::filesystem::copy_file(self, driver);
  return driver;
}

// Serves `image` as the 2.1.0 release and runs the driver's install without a disk-image tool on
// PATH, so that our stand-ins mount it; the driver's output goes to `root`/driver.out and the
// opened bundle reports to `report`.
std::expected<ChildResult, std::string> install_served_image(const std::filesystem::path& root,
                                                             const std::filesystem::path& driver,
                                                             const std::filesystem::path& image,
                                                             const std::filesystem::path& report) {
  // The server lives until this function returns, which is after the driver has exited and so
  // after its download has ended.
  HttpFixture server;
  server.set_route("/releases/Zamrel-2.1.0.dmg", {.body = read_file(image)});
  // The digest is taken from the same image file whose bytes are served, so verification passes
  // and whatever is refused later is refused for the bundle's sake.
  server.set_route(
      "/api/desktop/latest-version",
      {.body = Json{{"version", "2.1.0"},
                    {"platforms",
                     {{"darwin-aarch64",
                       {{"url", server.url("/releases/Zamrel-2.1.0.dmg")}, {"sha256", *sha256_file(image)}}}}}}
                   .dump()});
  std::filesystem::create_directories(root / "tmp");
  const auto output = root / "driver.out";
  // The shell receives the driver as $0 and the output file as $1, so neither path needs quoting
  // in the command text. exec replaces the shell, which makes the exit code the driver's own.
  return run_child({.argv = {"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", driver.string(), output.string()},
                    .environment = {{"ZAMREL_TEST_DRIVER", "install"},
                                    {"ZAMREL_TEST_API", server.url("")},
                                    {"XDG_CACHE_HOME", (root / "cache").string()},
                                    {"TMPDIR", (root / "tmp").string()},
                                    {"PATH", "/usr/bin:/bin"},
                                    {"OPENED_REPORT", report.string()}},
                    .timeout = 60s});
}

bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit = 20s) {
  // The steady clock is not moved by changes of the system time, so the limit holds.
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it gets at least one try, and then one about
  // every 20 ms.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// ---- the hand-off end to end --------------------------------------------------------------

TEST(Install, ChecksDownloadsVerifiesAndHandsOffToTheScript) {
  // Only the disk image goes through the script. The .pkg case is handed to xdg-open, so the
  // bundle keeps its old marker without any copy being tried.
  const struct {
    const char* name;
    const char* installer;  // path on the release service
    bool copy_fails;
    const char* marker_after;
  } cases[] = {
      {"disk image replaces the bundle", "/releases/Zamrel-2.1.0.dmg", false, "new"},
      {"failed copy keeps the old bundle", "/releases/Zamrel-2.1.0.dmg", true, "old"},
      {"other installer goes to the desktop", "/releases/Zamrel-2.1.0.pkg", false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto tools = root / "tools";
    testing::write_stand_ins(tools);
    const auto bundle = root / "Applications" / "Old.app";
    write_file(bundle / "Contents" / "marker", "old");
    const auto driver = install_driver(bundle);
    const auto mount = root / "Volumes" / "Zamrel 2.1.0";
    write_file(mount / "Zamrel.app" / "Contents" / "marker", "new");
    // The folder starts out empty, so that the scripts found in it at the end are the ones this
    // run wrote.
    std::filesystem::create_directories(root / "tmp");

    HttpFixture server;
    const std::string image = testing::pattern_bytes(50000);
    server.set_route(c.installer, {.body = image});
    // sha256_file reads a file, so the bytes are written once more to a scratch folder outside
    // root, where they can't disturb the listings checked below.
    TempDir digest_dir;
    write_file(digest_dir / "i", image);
    server.set_route("/api/desktop/latest-version",
                     {.body = Json{{"version", "2.1.0"},
                                   {"platforms",
                                    {{"darwin-aarch64",
                                      {{"url", server.url(c.installer)}, {"sha256", *sha256_file(digest_dir / "i")}}}}}}
                                  .dump()});

    std::vector<std::pair<std::string, std::string>> env = {
        {"ZAMREL_TEST_DRIVER", "install"},
        {"ZAMREL_TEST_API", server.url("")},
        {"ZAMREL_TEST_VOLUMES", (root / "Volumes").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"TMPDIR", (root / "tmp").string()},
        {"PATH", tools.string() + ":/usr/bin:/bin"},
        {"FAKE_MOUNT", mount.string()},
        {"OLD_MARKER", (bundle / "Contents" / "marker").string()},
        {"CP_FAILS", c.copy_fails ? "1" : ""},
    };
    const auto output = root / "driver.out";
    auto ran = run_child({.argv = {"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", driver.string(), output.string()},
                          .environment = env,
                          .timeout = 60s});
    ASSERT_TRUE(ran.has_value()) << ran.error();
    // Exit code 0 shows that the install command itself ended the process, as each way through
    // driver_fails ends with 3. The work handed off may still be running, hence the waits below.
    ASSERT_EQ(ran->exit_code, 0) << read_file(output);

    const auto installer = root / "cache" / "com.zamrel.downloader" / std::filesystem::path(c.installer).filename();
    if (std::string_view(c.installer).ends_with(".pkg")) {
      // The installer opens after the driver has gone, so its log is waited for. The missing
      // hdiutil log shows that nothing was mounted on the way.
      ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(tools / "xdg-open.log"); }));
      EXPECT_EQ(testing::tool_log(tools, "xdg-open"), installer.string() + "\n");
      EXPECT_FALSE(std::filesystem::exists(tools / "hdiutil.log"));
      EXPECT_EQ(read_file(bundle / "Contents" / "marker"), "old");
      continue;
    }
    // open is the script's last command, so once its log exists the swap, the cleanup and the
    // detach have already run and can be checked without further waiting.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(tools / "open.log"); })) << read_file(output);
    EXPECT_EQ(testing::tool_log(tools, "open"), bundle.string() + "\n");
    // Both lines are in one log although two processes caused them: the driver attaches the image
    // before it exits, and the script detaches it after the swap.
    EXPECT_EQ(testing::tool_log(tools, "hdiutil"),
              "attach -nobrowse -readonly " + installer.string() + "\ndetach " + mount.string() + " -force\n");
    EXPECT_EQ(read_file(bundle / "Contents" / "marker"), c.marker_after);
    // The line after the copy still says old: the new bundle is copied beside the old one, which
    // stays in place until the copy is complete.
    EXPECT_EQ(testing::tool_log(tools, "cp"),
              c.copy_fails ? "before copy: old\n" : "before copy: old\nafter copy: old\n");
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(root / "Applications"))
      beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Old.app"});
    std::vector<std::string> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(root / "tmp"))
      scripts.push_back(entry.path().filename());
    // The script does not delete itself, so exactly one file remains, named with the prefix and
    // suffix checked below.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_TRUE(scripts[0].starts_with("zamrel_updater_") && scripts[0].ends_with(".sh")) << scripts[0];
  }
}

// No disk-image tool on PATH: this program, as our stand-ins, mounts a real ISO image, and the
// script swaps the bundles, detaches it and opens the new bundle with the user's PATH.
TEST(Install, WithoutADiskImageToolTheStandInsMountSwapAndOpen) {
  TempDir root;
  const auto bundle = root / "Applications" / "Old.app";
  const auto driver = install_driver(bundle);
  const auto report = root / "opened";
  const auto source = root / "image" / "Zamrel.app" / "Contents" / "MacOS" / "zamrel";
  // The report is written under another name and then renamed, so the test, which waits only for
  // the file to exist, never reads half a line.
  write_file(source,
             "#!/bin/sh\necho \"new $PATH\" > \"$OPENED_REPORT.tmp\"; mv \"$OPENED_REPORT.tmp\" \"$OPENED_REPORT\"\n");
  ::chmod(source.c_str(), 0755);
  const auto image = root / "Zamrel-2.1.0.dmg";
  // The Rock Ridge records added by -R keep the long names and the execute bit; without that bit
  // the bundle copied from the image could not be started.
  auto made = run_child({.argv = {"genisoimage", "-quiet", "-V", "Zamrel 2.1.0", "-hfs", "-R", "-J", "-o",
                                  image.string(), (root / "image").string()}});
  ASSERT_TRUE(made.has_value() && made->succeeded()) << (made ? made->err : made.error());

  const auto output = root / "driver.out";
  auto ran = install_served_image(root.path(), driver, image, report);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  ASSERT_EQ(ran->exit_code, 0) << read_file(output);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(report); })) << read_file(output);
  // The opened program must see exactly the PATH the driver was given. Anything the hand-off adds
  // for its own tools would show up here.
  EXPECT_EQ(read_file(report), "new /usr/bin:/bin\n");
  // The launcher now stands where the driver's executable was, which shows that the bundle's
  // content was replaced and not just its name.
  EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "zamrel"), read_file(source));
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(root / "Applications"))
    beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Old.app"});
  const auto volumes = root / "tmp" / ("zamrel-" + std::to_string(::geteuid())) / "Volumes";
  // is_empty throws when the folder does not exist, so this also shows that the volume was mounted
  // below the user's own folder in TMPDIR.
  EXPECT_TRUE(wait_for([&] { return std::filesystem::is_empty(volumes); })) << "the image stayed attached";
}

// The bundle to install is judged before anything is copied: one leading out of itself, or an
// image that does not say which of its bundles is ours, is refused with the reason, the image is
// detached again and the running bundle stays as it was.
TEST(Install, OnlyTheImagesBundleNamedLikeOursWithItsLinksInsideReplacesIt) {
  // Each launcher reports the name its bundle had on the image. After the swap the bundle is
  // always called Old.app, so only this built-in name tells which one was installed.
  auto launcher = [](const std::filesystem::path& app) {
    const auto executable = app / "Contents" / "MacOS" / "zamrel";
    write_file(executable, "#!/bin/sh\necho " + app.filename().string() +
                               " > \"$OPENED_REPORT.tmp\"; mv \"$OPENED_REPORT.tmp\" \"$OPENED_REPORT\"\n");
    ::chmod(executable.c_str(), 0755);
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& image)> fill;
    const char* refusal;  // null: installed
  } cases[] = {
      {"link out of the only bundle",
       [&](const std::filesystem::path& image) {
         // The payload folder does not end in .app, so it is no second candidate and the case
         // fails on the link alone.
         launcher(image / "payload");
         std::filesystem::create_directories(image / "Zamrel.app" / "Contents" / "MacOS");
         // The target is relative to the link's own folder: three steps up from
         // Zamrel.app/Contents/MacOS lead through Contents and Zamrel.app to the image's root, and
         // from there into payload, outside the bundle.
         std::filesystem::create_symlink("../../../payload/Contents/MacOS/zamrel",
                                         image / "Zamrel.app" / "Contents" / "MacOS" / "zamrel");
       },
       "Update cannot be installed: the application bundle Zamrel.app holds a link that leads outside it: "
       "Contents/MacOS/zamrel"},
      {"two bundles, none named like ours",
       [&](const std::filesystem::path& image) {
         // A lone bundle may have any name, as Zamrel.app replacing Old.app shows in the test
         // above. With two of them the name has to decide, and neither is Old.app.
         launcher(image / "Zamrel.app");
         launcher(image / "Zamrel Beta.app");
       },
       "Update cannot be installed: the disk image holds 2 application bundles and none is named Old.app"},
      {"two bundles, one named like ours",
       [&](const std::filesystem::path& image) {
         // Three candidates, of which only Old.app matches the running bundle, so the report must
         // read Old.app.
         launcher(image / "Zamrel.app");
         launcher(image / "Old.app");
         launcher(image / "Zamrel Beta.app");
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto bundle = root / "Applications" / "Old.app";
    const auto driver = install_driver(bundle);
    // None of the bundles on the images has a marker, so after a swap its absence shows that the
    // old content is gone, not merged with the new.
    write_file(bundle / "Contents" / "marker", "old");
    c.fill(root / "image");
    const auto image = root / "Zamrel-2.1.0.dmg";
    // Rock Ridge also records symbolic links, which the first case depends on.
    auto made = run_child({.argv = {"genisoimage", "-quiet", "-V", "Zamrel 2.1.0", "-R", "-o", image.string(),
                                    (root / "image").string()}});
    ASSERT_TRUE(made.has_value() && made->succeeded()) << (made ? made->err : made.error());

    const auto output = root / "driver.out";
    const auto report = root / "opened";
    auto ran = install_served_image(root.path(), driver, image, report);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    const auto volumes = root / "tmp" / ("zamrel-" + std::to_string(::geteuid())) / "Volumes";
    if (!c.refusal) {
      ASSERT_EQ(ran->exit_code, 0) << read_file(output);
      ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(report); })) << read_file(output);
      EXPECT_EQ(read_file(report), "Old.app\n");
      EXPECT_FALSE(std::filesystem::exists(bundle / "Contents" / "marker"));
      EXPECT_TRUE(wait_for([&] { return std::filesystem::is_empty(volumes); })) << "the image stayed attached";
      continue;
    }
    // This is the status of driver_fails, so the install command answered with an error and the
    // driver went on running to print it.
    EXPECT_EQ(ran->exit_code, 3);
    EXPECT_EQ(read_file(output), std::string("driver: ") + c.refusal + "\n");
    EXPECT_EQ(read_file(bundle / "Contents" / "marker"), "old");
    // The contents are compared inside EXPECT_TRUE, so that a mismatch does not print two whole
    // executables.
    EXPECT_TRUE(read_file(driver) == read_file("/proc/self/exe")) << "the running executable was replaced";
    // Checked once, without waiting: no script follows a refusal, so the image must be detached
    // before the command answers.
    EXPECT_TRUE(std::filesystem::is_empty(volumes)) << "the refused image stays attached";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root / "tmp")) left.push_back(entry.path().filename());
    // The user's own folder, made for mounting, is the only entry; a script written before the
    // refusal would appear beside it.
    EXPECT_EQ(left, std::vector<std::string>{"zamrel-" + std::to_string(::geteuid())}) << "no hand-off script";
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(root / "Applications"))
      beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Old.app"});
  }
}

TEST(Install, RestartAppRelaunchesExactlyOnceWithTheSameArguments) {
  TempDir root;
  const auto log = root / "runs.log";
  const auto driver = install_driver(root / "Zamrel.app");
  // The arguments include one with a space and an empty one, which would be split or lost if the
  // relaunch joined them into one command line.
  auto ran =
      run_child({.argv = {"/bin/sh", "-c", "exec \"$0\" --probe 'two words' '' >/dev/null 2>&1", driver.string()},
                 .environment = {{"ZAMREL_TEST_DRIVER", "relaunch"}, {"ZAMREL_TEST_LOG", log.string()}},
                 .timeout = 30s});
  ASSERT_TRUE(ran.has_value()) << ran.error();
  // A first run whose restart command returned would end with 3 here.
  EXPECT_EQ(ran->exit_code, 0);
  // Newlines are counted, so a line still being written does not count as a run.
  auto lines = [&] {
    std::string text = read_file(log);
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(wait_for([&] { return lines() >= 2; }));
  // Two lines can be seen before an unwanted third run has logged its own, so it is given a moment
  // to show up.
  std::this_thread::sleep_for(300ms);
  // The bar at the end of each line stands for the empty last argument.
  EXPECT_EQ(read_file(log), "--probe|two words|\n--probe|two words|\n");
}

// ---- refusals, in this process ------------------------------------------------------------

class InstallRefusal : public ::testing::Test {
 protected:
  // These tests call the commands in the test process itself, so PATH and TMPDIR are changed for
  // the whole program and must be put back for the tests that follow.
  void SetUp() override {
    saved_path_ = std::getenv("PATH");
    if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
    ::setenv("XDG_CACHE_HOME", cache_home_.path().c_str(), 1);
    testing::write_stand_ins(tools_.path());
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    // An unset TMPDIR is not the same as an empty one, so a variable that was missing before is
    // removed again.
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    ::unsetenv("HDIUTIL_FAILS");
    ::unsetenv("HDIUTIL_HANGS");
  }

  // Serves the bytes and fetches them with the real download command, so the installer lands in
  // the cache as an update would. Without a digest the file is stored but counts as unverified.
  std::string downloaded(const std::string& name, const std::string& bytes, bool with_digest) {
    server_.set_route("/" + name, {.body = bytes});
    TempDir dir;
    write_file(dir / "f", bytes);
    Json args = {{"downloadUrl", server_.url("/" + name)}};
    if (with_digest) args["expectedSha256"] = *sha256_file(dir / "f");
    auto answer = run_command("download_update", args, state_);
    // ASSERT macros can only be used in functions returning void, so a failed download is recorded
    // here and an empty path returned.
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? (*answer)["installerPath"].get<std::string>() : "";
  }

  CommandResult install(const std::string& path) {
    // Uses the state the download went through, as the application would.
    return run_command("install_update_and_restart", {{"installerPath", path}}, state_);
  }

  std::string saved_path_;
  std::optional<std::string> saved_tmpdir_;
  TempDir cache_home_;
  TempDir tools_;
  HttpFixture server_;
  AppState state_;
};

// Each path fails for one reason: no such file, a file not downloaded by the program, a download
// without a digest, and a verified download altered afterwards.
TEST_F(InstallRefusal, OnlyAVerifiedUnchangedInstallerOfOurs) {
  TempDir other;
  write_file(other / "Foreign.dmg", "not ours");
  const std::string unverified = downloaded("Unverified.dmg", "bytes", false);
  // This download passes verification; the byte appended below then makes the file differ from
  // what was verified.
  const std::string changed = downloaded("Changed.dmg", "bytes", true);
  { std::ofstream(changed, std::ios::app) << "!"; }
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(other / "Missing.dmg").string(), "Installer file not found"},
      {(other / "Foreign.dmg").string(), std::string(kInstallerNotOurs)},
      {unverified, "Update cannot be installed: the release gives no SHA-256 to verify it"},
      {changed, std::string(kInstallerChanged)},
  };
  ::setenv("PATH", (tools_.path().string() + ":/usr/bin:/bin").c_str(), 1);
  for (const auto& c : cases) {
    auto result = install(c.path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(tools_ / "hdiutil.log"));
}

TEST_F(InstallRefusal, MountToolMissingOrFailing) {
  const std::string image = downloaded("Zamrel.dmg", "image bytes", true);
  // Without a disk-image tool on PATH our stand-in mounts, from a private folder of the user's.
  ::setenv("PATH", "/usr/bin:/bin", 1);
  TempDir temporary;
  write_file(temporary / ("zamrel-" + std::to_string(::geteuid())), "not a folder");
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  auto unusable = install(image);
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error(), "Failed to execute hdiutil attach: Not a directory (os error 20)");

  // With a fresh temporary folder the private folder can be made, so this attempt gets as far as
  // the image and fails on its content.
  TempDir own_temporary;
  ::setenv("TMPDIR", own_temporary.path().c_str(), 1);
  auto not_an_image = install(image);
  ASSERT_FALSE(not_an_image.has_value());
  // Only the beginning is compared; the reason after the dash is left open.
  EXPECT_TRUE(not_an_image.error().starts_with("hdiutil failed to mount update: hdiutil: attach failed - "))
      << not_an_image.error();
  // A failed attach must not leave its mount folder behind.
  EXPECT_TRUE(std::filesystem::is_empty(own_temporary / ("zamrel-" + std::to_string(::geteuid())) / "Volumes"));

  ::setenv("PATH", (tools_.path().string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("HDIUTIL_FAILS", "1", 1);
  auto failing = install(image);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error(), "hdiutil failed to mount update: hdiutil: attach failed - image not recognized\n");
  // One line only: the two attempts before this ran without the tools folder on PATH and so left
  // nothing in its log.
  EXPECT_EQ(testing::tool_log(tools_.path(), "hdiutil"), "attach -nobrowse -readonly " + image + "\n");

  // A tool that never answers is given up on, so the update (and a quit waiting for it) goes on.
  ::unsetenv("HDIUTIL_FAILS");
  ::setenv("HDIUTIL_HANGS", "1", 1);
  // The limits are shared by the whole process, so the current ones are kept to be put back.
  UpdaterLimits limits = updater_limits();
  const UpdaterLimits saved = limits;
  limits.image_attach = std::chrono::milliseconds(300);
  set_updater_limits(limits);
  auto hanging = install(image);
  // Restored before the assertions, because a failing ASSERT leaves the test at once and would
  // pass the short limit on to later tests.
  set_updater_limits(saved);
  ASSERT_FALSE(hanging.has_value());
  // The limit of 300 ms is reported as 1 s, rounded up to whole seconds, so that a short limit
  // does not read as 0 s.
  EXPECT_EQ(hanging.error(), "hdiutil failed to mount update: no answer within 1 s");
}

}  // namespace
}  // namespace zamrel

int main(int argc, char** argv) {
  // Installs without a disk-image tool on PATH run this program as the stand-ins.
  zamrel::run_as_desktop_tool_if_named(argc, argv);
  // The role is looked at before GoogleTest starts, so a relaunched copy keeps its arguments
  // untouched and runs no tests. Both drivers end the process themselves; only an unknown role
  // reaches the return.
  if (const char* role = std::getenv("ZAMREL_TEST_DRIVER")) {
    if (std::string_view(role) == "install") zamrel::drive_install();
    if (std::string_view(role) == "relaunch") zamrel::drive_relaunch();
    return 4;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
