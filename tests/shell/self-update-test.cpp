// The self-update end to end on this system: the real application, laid out as a bundle, checks the
// fake web service for a release, downloads and verifies its disk image and installs it; the
// hand-off script, through the disk-image and bundle-opening stand-ins, swaps the bundle for the
// image's and relaunches it, and the relaunched application answers with the new version. A
// release whose published digest does not match is refused before anything is touched.
#include "shell/app-session.h"

namespace zamrel {
namespace {

// The next release's binary, built beside the application: the same core under version 2.1.0.
fs::path next_release_binary() { return app_binary().parent_path() / "zamrel-next-release"; }

void place_binary(const fs::path& binary, const fs::path& at) {
  fs::create_directories(at.parent_path());
  std::error_code ec;
  fs::create_hard_link(binary, at, ec);
  if (ec) fs::copy_file(binary, at);
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; !ready();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Processes whose executable is `path` (the relaunched application is in a session of its own).
std::vector<pid_t> processes_running(const fs::path& path) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    if (fs::read_symlink(entry.path() / "exe", link_error) == path) found.push_back(std::stoi(name));
  }
  return found;
}

// `node tests/service/server.mjs --ports 0`, its address read from the line it prints.
class FakeService {
 public:
  FakeService() {
    const char* source = std::getenv("ZAMREL_SOURCE_DIR");
    ChildOptions options{
        .argv = {"node", (fs::path(source ? source : ".") / "tests/service/server.mjs").string(), "--ports", "0"}};
    options.on_stdout = [this](std::string_view piece) {
      std::lock_guard lock(mutex_);
      printed_ += piece;
    };
    process_.emplace(std::move(options));
  }
  std::string url() {
    wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          return printed_.find('\n') != std::string::npos;
        },
        30s);
    std::lock_guard lock(mutex_);
    Json line = Json::parse(printed_.substr(0, printed_.find('\n')), nullptr, false);
    return line.is_discarded() ? "" : line.value("/urls/0"_json_pointer, std::string());
  }

 private:
  std::mutex mutex_;
  std::string printed_;
  std::optional<Background> process_;  // last: stopped before what its callback writes to
};

TEST(SelfUpdate, InstallsTheNextReleaseFromADiskImageAndRelaunchesIt) {
  if (!fs::exists(app_binary()) || !fs::exists(next_release_binary()))
    GTEST_SKIP() << "no application binaries at " << app_binary().parent_path();
  AppHome home;
  const fs::path bundle = home.dir / "Applications" / "Zamrel.app";
  const fs::path executable = bundle / "Contents" / "MacOS" / "zamrel";
  place_binary(app_binary(), executable);
  place_binary(next_release_binary(), home.dir / "release" / "Zamrel.app" / "Contents" / "MacOS" / "zamrel");
  const fs::path image = home.dir / "Zamrel-2.1.0.dmg";
  auto made = run_child({.argv = {"genisoimage", "-quiet", "-V", "Zamrel 2.1.0", "-hfs", "-R", "-J", "-o",
                                  image.string(), (home.dir / "release").string()}});
  ASSERT_TRUE(made.has_value() && made->succeeded()) << (made ? made->err : made.error());

  FakeService service;
  const std::string api = service.url();
  ASSERT_FALSE(api.empty());

  // The application runs inside a session that outlives it, so that the relaunch finds the
  // display and the bus; its exit code is written down.
  const int inspector = testing::free_loopback_port();
  const int driver_port = testing::free_loopback_port();
  const fs::path exit_code = home.dir / "exit-code";
  Background session(under_xvfb(home,
                                {"/bin/sh", "-c", "\"$@\"; echo $? > \"$0\"; while :; do sleep 1; done",
                                 exit_code.string(), executable.string(), "--automation"},
                                {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)}}));
  Background driver({.argv = {"WebKitWebDriver", "--port=" + std::to_string(driver_port),
                              "--target=127.0.0.1:" + std::to_string(inspector)},
                     .environment = home.environment()});
  WebDriver web(driver_port);
  ASSERT_TRUE(web.wait_ready());
  ASSERT_TRUE(web.start_session(Json::object())) << error_output(home);
  ASSERT_TRUE(web.wait_mounted());
  EXPECT_EQ(web.invoke("plugin:app|version"), (Json{{"ok", "2.0.8"}}));

  // A tampered release, read from the web site's copy of the manifest as the API fails: the
  // download is refused and removed, the bundle stays as it was.
  const std::string wrong_digest(64, '0');
  ASSERT_TRUE(http("POST", api + "/__control/release",
                   Json{{"version", "2.1.0"}, {"file", image.string()}, {"sha256", wrong_digest}}));
  ASSERT_TRUE(http("POST", api + "/__control/faults",
                   Json{{"route", "GET /api/desktop/latest-version"}, {"status", 503}, {"times", 1}}));
  Json tampered = web.invoke("check_for_update", {{"apiUrl", api}, {"currentVersion", "2.0.8"}});
  ASSERT_TRUE(tampered.contains("ok")) << tampered;
  EXPECT_EQ(tampered["ok"]["updateAvailable"], true);
  EXPECT_EQ(tampered["ok"]["sha256"], wrong_digest);
  Json refused = web.invoke("download_update", {{"downloadUrl", tampered["ok"]["downloadUrl"]},
                                                {"expectedSha256", tampered["ok"]["sha256"]}});
  ASSERT_TRUE(refused.contains("err")) << refused;
  EXPECT_TRUE(refused["err"].get<std::string>().starts_with("Update verification failed: SHA-256 mismatch (expected " +
                                                            wrong_digest + ", got "))
      << refused;
  const fs::path installer = home.dir / "cache" / "com.zamrel.downloader" / "Zamrel-2.1.0.dmg";
  EXPECT_FALSE(fs::exists(installer));
  EXPECT_EQ(testing::read_file(executable), testing::read_file(app_binary()));
  Json requests = http("GET", api + "/__control/requests").value_or(Json::array());
  std::vector<std::string> manifest_paths;
  for (const auto& request : requests)
    if (request["path"] != "/releases/Zamrel-2.1.0.dmg") manifest_paths.push_back(request["path"]);
  EXPECT_EQ(manifest_paths, (std::vector<std::string>{"/api/desktop/latest-version", "/downloads/latest.json"}));

  // The real release: checked, downloaded, verified, installed.
  ASSERT_TRUE(http("POST", api + "/__control/release", Json{{"version", "2.1.0"}, {"file", image.string()}}));
  Json info = web.invoke("check_for_update", {{"apiUrl", api}, {"currentVersion", "2.0.8"}});
  ASSERT_TRUE(info.contains("ok")) << info;
  EXPECT_EQ(info["ok"]["latestVersion"], "2.1.0");
  Json downloaded = web.invoke("download_update",
                               {{"downloadUrl", info["ok"]["downloadUrl"]}, {"expectedSha256", info["ok"]["sha256"]}});
  ASSERT_EQ(downloaded, (Json{{"ok", {{"installerPath", installer.string()}, {"verdict", "verified"}}}}));
  web.async_script(
      "const done = arguments[arguments.length - 1];"
      "window.__ZAMREL__.invoke('install_update_and_restart', {installerPath: arguments[0]}); done(null);",
      Json::array({installer.string()}));
  ASSERT_TRUE(wait_until([&] { return !testing::read_file(exit_code).empty(); }, 30s)) << error_output(home);
  EXPECT_EQ(testing::read_file(exit_code), "0\n") << error_output(home);
  web.end_session();

  // The script has put the image's bundle in place of the old one and opened it.
  ASSERT_TRUE(wait_until([&] { return !processes_running(executable).empty(); }, 30s)) << error_output(home);
  EXPECT_EQ(testing::read_file(executable), testing::read_file(next_release_binary()));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(bundle.parent_path())) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"Zamrel.app"});
  const fs::path volumes = home.dir / ("zamrel-" + std::to_string(::geteuid())) / "Volumes";
  EXPECT_TRUE(wait_until([&] { return fs::is_empty(volumes); }, 10s)) << "the image stayed attached";

  // The relaunched application answers over the bridge, with the new version.
  const int second_port = testing::free_loopback_port();
  Background second_driver({.argv = {"WebKitWebDriver", "--port=" + std::to_string(second_port),
                                     "--target=127.0.0.1:" + std::to_string(inspector)},
                            .environment = home.environment()});
  WebDriver relaunched(second_port);
  ASSERT_TRUE(relaunched.wait_ready());
  ASSERT_TRUE(relaunched.start_session(Json::object())) << error_output(home);
  ASSERT_TRUE(relaunched.wait_mounted());
  EXPECT_EQ(relaunched.invoke("plugin:app|version"), (Json{{"ok", "2.1.0"}}));
  relaunched.end_session();
}

}  // namespace
}  // namespace zamrel
