// The real application binary under Xvfb: exit 101 without a display or when start-up fails, and,
// driven through WebKitWebDriver, the window "main" on the embedded page with the bridge, events,
// close requests (also once the page's web process died), local storage across restarts, exit_app
// ending the process with 0, and the exit ending the programs of the media helper's jobs.
#include "shell/app-session.h"

namespace zamrel {
namespace {

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(app_binary())) GTEST_SKIP() << "no application binary at " << app_binary();
  }
};

TEST_F(Window, WithoutADisplayEndsWith101) {
  AppHome home;
  auto result = run_child({.argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", app_binary().string()},
                           .environment = home.environment(),
                           .timeout = 60s});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 101) << result->err;
  EXPECT_NE(result->err.find("error while running the application: cannot open display"), std::string::npos)
      << result->err;
  EXPECT_FALSE(fs::exists(home.lockfile()));
}

TEST_F(Window, StartUpFailuresEndWith101AndStartNoHelper) {
  struct Case {
    const char* name;
    const char* variable;  // pointed at a regular file, so its folder cannot be created
    const char* message;
  };
  const Case cases[] = {
      {"log folder", "XDG_STATE_HOME", "error while running the application: cannot create"},
      {"window data folder", "XDG_DATA_HOME", "Failed to setup app: cannot create"},
  };
  for (const auto& c : cases) {
    AppHome home;
    testing::write_file(home.dir / "not-a-folder", "x");
    auto result =
        run_child(under_xvfb(home, {app_binary().string()}, {{c.variable, (home.dir / "not-a-folder").string()}}));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->exit_code, 101) << c.name << ": " << error_output(home);
    EXPECT_NE(error_output(home).find(c.message), std::string::npos) << c.name << ": " << error_output(home);
    EXPECT_FALSE(fs::exists(home.lockfile())) << c.name;
  }
}

// WebKitWebDriver starts the binary itself, as end-to-end journeys do.
TEST_F(Window, WebDriverDrivesTheWindowOnTheEmbeddedPage) {
  AppHome home;
  const int port = testing::free_loopback_port();
  const Json capabilities = {
      {"alwaysMatch",
       {{"webkitgtk:browserOptions", {{"binary", app_binary().string()}, {"args", Json::array({"--automation"})}}}}}};
  // The desktop's browser for http/https is a script that records the address it was given.
  const auto opened = home.dir / "browser.args";
  const auto browser = home.dir / "bin/fake-browser";
  testing::write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + opened.string() + ".tmp && mv " +
                                   opened.string() + ".tmp " + opened.string() + "\n");
  ::chmod(browser.c_str(), 0755);
  testing::write_file(home.data() / "applications/fake-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + browser.string() +
                          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  testing::write_file(home.dir / "config/mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                      "x-scheme-handler/https=fake-browser.desktop\n");
  Background driver(under_xvfb(home, {"WebKitWebDriver", "--port=" + std::to_string(port)}));
  WebDriver web(port);
  ASSERT_TRUE(web.wait_ready());

  ASSERT_TRUE(web.start_session(capabilities));
  ASSERT_TRUE(web.wait_mounted());
  EXPECT_EQ(web.get("/url"), "zamrel://localhost/index.html");
  // The page has its configured 1100 x 760; the menu bar comes on top of that.
  EXPECT_EQ(web.script("return [window.innerWidth, window.innerHeight];"), Json::array({1100, 760}));
  Json rect = web.get("/window/rect");
  EXPECT_EQ(rect["width"], 1100) << rect;
  EXPECT_GT(rect["height"], 760) << rect;
  EXPECT_EQ(web.invoke("plugin:window|title"), (Json{{"ok", "Zamrel"}}));
  EXPECT_EQ(web.invoke("plugin:window|inner_size"), (Json{{"ok", {{"width", 1100}, {"height", rect["height"]}}}}));

  // Commands through the bridge: results, error texts, each reply to its own call.
  EXPECT_EQ(web.invoke("get_app_data_dir", {{"unused", true}}),
            (Json{{"ok", (home.data() / "com.zamrel.downloader").string()}}));
  EXPECT_EQ(web.invoke("get_app_data_dir "), (Json{{"err", "Command get_app_data_dir  not found"}}));
  EXPECT_EQ(
      web.invoke("open_path", {{"path", 7}}),
      (Json{{"err", "invalid args `path` for command `open_path`: invalid type: integer `7`, expected a string"}}));
  Json all = web.async_script(
      "const done = arguments[arguments.length - 1]; const z = window.__ZAMREL__;"
      "Promise.allSettled([z.invoke('get_app_data_dir'), z.invoke('open_path', {path: 1}), z.invoke('open_path', {}),"
      " z.invoke('nope')]).then(r => done(r.map(x => x.status === 'fulfilled' ? {ok: x.value} : {err: x.reason})));");
  ASSERT_TRUE(all.is_array()) << all;
  ASSERT_EQ(all.size(), 4u) << all;
  EXPECT_TRUE(all[0].contains("ok")) << all;
  EXPECT_EQ(all[1]["err"], "invalid args `path` for command `open_path`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(all[2]["err"], "invalid args `path` for command `open_path`: command open_path missing required key path");
  EXPECT_EQ(all[3]["err"], "Command nope not found");

  // An event sent through the shell reaches the page's handler with its payload.
  Json event = web.async_script(
      "const done = arguments[arguments.length - 1];"
      "window.__ZAMREL__.listen('probe-event', e => done(e))"
      "  .then(() => window.__ZAMREL__.invoke('plugin:event|emit', {event: 'probe-event', payload: {n: 1}}));");
  EXPECT_EQ(event["event"], "probe-event") << event;
  EXPECT_EQ(event["payload"], (Json{{"n", 1}})) << event;

  // Navigation away from our origin never replaces the page.
  web.script("window.location.href = 'file:///etc/hostname'; return null;");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(web.get("/url"), "zamrel://localhost/index.html");

  // An outside web link the user follows opens in the system browser, not in the window.
  web.script(
      "const a = document.createElement('a'); a.id = 'zamrel-outside'; a.href = 'https://example.com/outside?x=1';"
      "a.target = '_blank'; a.textContent = 'outside';"
      "a.style = 'position:fixed;left:0;top:0;width:200px;height:60px;z-index:99999;background:#fff;display:block';"
      "document.body.appendChild(a); return null;");
  ASSERT_TRUE(web.click("#zamrel-outside"));
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !fs::exists(opened) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(opened));
  EXPECT_EQ(testing::read_file(opened), "https://example.com/outside?x=1\n");
  EXPECT_EQ(web.get("/url"), "zamrel://localhost/index.html");

  // Local storage survives a restart of the application.
  web.script("localStorage.setItem('zamrel_probe', 'kept'); return null;");
  web.end_session();
  ASSERT_TRUE(web.start_session(capabilities));
  ASSERT_TRUE(web.wait_mounted());
  EXPECT_EQ(web.script("return localStorage.getItem('zamrel_probe');"), "kept");
  web.end_session();

  // The start-up hook started the media helper, and the log went to the log folder.
  EXPECT_TRUE(fs::exists(home.lockfile()));
  EXPECT_TRUE(fs::exists(home.state() / "com.zamrel.downloader/logs/Zamrel.log"));
}

// The application started by hand, WebKitWebDriver attached to it: how the process ends.
TEST_F(Window, ExitAndCloseEndTheProcessWithZero) {
  struct Case {
    const char* name;
    const char* script;  // runs in the page; calls done() when it has asked for the end
  };
  const Case cases[] = {
      {"exit_app", "window.__ZAMREL__.invoke('exit_app'); done(null);"},
      // Destroyed at once when the page does not listen; the front end's close guard exits when it does.
      {"close request", "window.__ZAMREL__.invoke('plugin:window|close'); done(null);"},
      {"destroy", "window.__ZAMREL__.invoke('plugin:window|destroy'); done(null);"},
  };
  for (const auto& c : cases) {
    AppHome home;
    AttachedApp attached(home);
    WebDriver& web = attached.web;
    Background& app = attached.app;
    ASSERT_TRUE(web.wait_ready()) << c.name;
    ASSERT_TRUE(web.start_session(Json::object())) << c.name;
    ASSERT_TRUE(web.wait_mounted()) << c.name;
    web.async_script(std::string("const done = arguments[arguments.length - 1];") + c.script);
    auto ended = app.wait(30s);
    ASSERT_TRUE(ended.has_value()) << "the application did not end after " << c.name;
    EXPECT_EQ(ended->exit_code, 0) << c.name << ": " << error_output(home);
  }
}

// A job of the media helper whose program runs on: the application's exit ends it (TERM to its
// process group) before the process ends. The stand-in ffmpeg lists no encoders, then transcodes
// for ever and notes a TERM in a file; a program left behind would only be killed later, by the
// test session's clean-up, and note nothing.
TEST_F(Window, ExitEndsTheProgramsOfRunningHelperJobs) {
  AppHome home;
  const fs::path bin = home.dir / "bin";
  const fs::path noted = home.dir / "ffmpeg-ended";
  fs::create_directories(bin);
  testing::write_file(bin / "ffmpeg", "#!/bin/sh\n[ \"$1\" = -encoders ] && exit 0\ntrap 'echo TERM >\"" +
                                          noted.string() + "\"; exit 143' TERM\nwhile :; do sleep 0.05; done\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  AttachedApp attached(home, {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  WebDriver& web = attached.web;
  ASSERT_TRUE(web.wait_ready());
  ASSERT_TRUE(web.start_session(Json::object()));
  ASSERT_TRUE(web.wait_mounted());
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !fs::exists(home.lockfile()) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(50ms);
  const Json lock = Json::parse(testing::read_file(home.lockfile()));
  const std::string body =
      Json{{"inputPath", (home.dir / "in.mov").string()}, {"outputPath", (home.dir / "out.mp4").string()}}.dump();
  const std::string created = loopback_exchange(
      lock["port"].get<int>(), "POST /v1/jobs/transcode HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                   lock["token"].get<std::string>() + "\r\nContent-Type: application/json\r\n" +
                                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_NE(created.find("\"jobId\""), std::string::npos) << created;
  auto running = [&] {
    for (pid_t pid : processes_of(home.dir.path()))
      if (testing::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline").find((bin / "ffmpeg").string()) !=
          std::string::npos)
        return true;
    return false;
  };
  bool started = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !started && std::chrono::steady_clock::now() < deadline;) {
    started = running();
    if (!started) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(started) << "the job's program did not start";

  web.async_script("const done = arguments[arguments.length - 1]; window.__ZAMREL__.invoke('exit_app'); done(null);");
  auto ended = attached.app.wait(30s);
  ASSERT_TRUE(ended.has_value()) << "the application did not end";
  EXPECT_EQ(ended->exit_code, 0) << error_output(home);
  EXPECT_TRUE(fs::exists(noted)) << "the job's program was not ended by the exit";
}

// A page that listens to "close-requested" gets the close request as that event, and the window
// stays until the page ends the process.
TEST_F(Window, CloseRequestGoesToAListeningPage) {
  AppHome home;
  AttachedApp attached(home);
  WebDriver& web = attached.web;
  Background& app = attached.app;
  ASSERT_TRUE(web.wait_ready());
  ASSERT_TRUE(web.start_session(Json::object()));
  ASSERT_TRUE(web.wait_mounted());
  Json event = web.async_script(
      "const done = arguments[arguments.length - 1];"
      "window.__ZAMREL__.listen('close-requested', e => done(e))"
      "  .then(() => window.__ZAMREL__.invoke('plugin:window|close'));");
  // The front end's own close guard may end the process before the answer gets out.
  if (event.contains("event")) {
    EXPECT_EQ(event, (Json{{"event", "close-requested"}, {"payload", nullptr}, {"id", event["id"]}}));
    web.async_script("const done = arguments[arguments.length - 1]; window.__ZAMREL__.invoke('exit_app'); done(null);");
  }
  auto ended = app.wait(30s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exit_code, 0) << error_output(home);
  std::string log = testing::read_file(home.state() / "com.zamrel.downloader/logs/Zamrel.log");
  EXPECT_NE(log.find("[zamrel::window][INFO] close request held for the page\n"), std::string::npos) << log;
}

// This home's processes whose program is called `name`.
std::vector<pid_t> processes_named(const AppHome& home, std::string_view name) {
  std::vector<pid_t> named;
  for (pid_t pid : processes_of(home.dir.path())) {
    std::error_code ec;
    if (fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).filename() == name) named.push_back(pid);
  }
  return named;
}

// The entries of process `pid`'s environment that name the X display, for xdotool.
std::vector<std::pair<std::string, std::string>> display_of(pid_t pid) {
  std::vector<std::pair<std::string, std::string>> display;
  for (const std::string& entry : environment_of(pid)) {
    const auto equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    if (equals != std::string::npos && (name == "DISPLAY" || name == "XAUTHORITY"))
      display.emplace_back(name, entry.substr(equals + 1));
  }
  return display;
}

// True once the application's log holds `text`; false when 30 s went by first.
bool wait_for_log(const AppHome& home, std::string_view text) {
  const auto log = home.state() / "com.zamrel.downloader/logs/Zamrel.log";
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    if (testing::read_file(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Once the page's web process has died, its lost listeners no longer hold a close request, and the
// page is loaded again, whose close guard listens anew. Ctrl+W (the one close request of the title
// bar and Ctrl+Q too) ends the application either way: straight away while the page is away,
// through the page's guard once it is back.
TEST_F(Window, AfterTheWebProcessDiedTheWindowStillCloses) {
  constexpr std::string_view kReloading =
      "[zamrel::window][WARN] the page's web process crashed; loading the page again\n";
  constexpr std::string_view kHeld = "[zamrel::window][INFO] close request held for the page\n";
  for (const bool page_back : {false, true}) {
    SCOPED_TRACE(page_back ? "once the page is back" : "while the page is away");
    AppHome home;
    AttachedApp attached(home);
    WebDriver& web = attached.web;
    ASSERT_TRUE(web.wait_ready());
    ASSERT_TRUE(web.start_session(Json::object()));
    ASSERT_TRUE(web.wait_mounted());
    // The front end's close guard listens; this makes sure it already does.
    ASSERT_EQ(web.async_script("const done = arguments[arguments.length - 1];"
                               "window.__ZAMREL__.listen('close-requested', () => {}).then(() => done(true));"),
              true);
    const auto apps = processes_named(home, app_binary().filename().string());
    ASSERT_EQ(apps.size(), 1u);
    const auto pages = processes_named(home, "WebKitWebProcess");
    ASSERT_FALSE(pages.empty());
    for (pid_t page : pages) ::kill(page, SIGKILL);
    if (page_back) {
      ASSERT_TRUE(wait_for_log(home, kReloading));
      web.end_session();  // it went with the page
      ASSERT_TRUE(web.start_session(Json::object()));
      ASSERT_TRUE(web.wait_mounted());
    }

    const auto display = display_of(apps[0]);
    // The search walks every window of the display, and one that goes while it looks (the reloading
    // page's) fails it with BadWindow: it is asked again.
    const auto search = [&] {
      return run_child({.argv = {"xdotool", "search", "--onlyvisible", "--name", "^Zamrel$"},
                        .environment = display,
                        .timeout = 30s});
    };
    auto window = search();
    for (int again = 0; again < 10 && !(window.has_value() && window->succeeded()); ++again) {
      std::this_thread::sleep_for(200ms);
      window = search();
    }
    ASSERT_TRUE(window.has_value() && window->succeeded()) << (window ? window->err : window.error());
    const std::string id = window->out.substr(0, window->out.find('\n'));
    // Pressed until the application ends: the window may not have learnt yet that the process died.
    std::optional<ChildResult> ended;
    for (int press = 0; press < 60 && !ended; ++press) {
      (void)run_child({.argv = {"xdotool", "windowfocus", "--sync", id, "key", "--clearmodifiers", "ctrl+w"},
                       .environment = display,
                       .timeout = 30s});
      ended = attached.app.wait(1s);
    }
    ASSERT_TRUE(ended.has_value()) << "Ctrl+W did not close the window after its web process died";
    EXPECT_EQ(ended->exit_code, 0) << error_output(home);
    const std::string log = testing::read_file(home.state() / "com.zamrel.downloader/logs/Zamrel.log");
    const auto reloading = log.find(kReloading);
    ASSERT_NE(reloading, std::string::npos) << log;
    if (page_back) {
      EXPECT_NE(log.find(kHeld, reloading), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace zamrel
