// One instance per session bus: a second start of the real binary, on the same display and bus as
// a running one, ends with 0 at once and leaves the first running with its helper and lockfile as
// they were. Without a session bus the application runs as it always did.
#include "shell/app-session.h"

namespace zamrel {
namespace {

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; !ready();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The lockfile's record once the helper has written it.
Json helper_record(const AppHome& home) {
  Json record = Json::parse(testing::read_file(home.lockfile()), nullptr, false);
  return record.is_object() && record.contains("port") && record.contains("pid") ? record : Json();
}

std::optional<Json> health(const Json& record) {
  return http("GET", "http://127.0.0.1:" + std::to_string(record["port"].get<int>()) + "/health");
}

// NAME=value lines, as the session script writes them.
std::vector<std::pair<std::string, std::string>> read_variables(const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> variables;
  std::istringstream lines(testing::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) variables.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return variables;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(app_binary())) GTEST_SKIP() << "no application binary at " << app_binary();
  }
};

TEST_F(SingleInstance, ASecondStartActivatesTheFirstAndEndsWithZero) {
  AppHome home;
  // The first instance writes down its display and bus, so that the second start joins them.
  const fs::path session = home.dir / "session";
  Background first(under_xvfb(home, {"/bin/sh", "-c",
                                     "printf 'DISPLAY=%s\\nXAUTHORITY=%s\\nDBUS_SESSION_BUS_ADDRESS=%s\\n' "
                                     "\"$DISPLAY\" \"$XAUTHORITY\" \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.tmp\" && "
                                     "mv \"$0.tmp\" \"$0\" && exec \"$@\"",
                                     session.string(), app_binary().string()}));
  ASSERT_TRUE(wait_until([&] { return !helper_record(home).is_null(); }, 60s)) << error_output(home);
  const std::string lockfile = testing::read_file(home.lockfile());
  const Json record = helper_record(home);
  auto answered = health(record);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ((*answered)["pid"], record["pid"]);
  ASSERT_TRUE(fs::exists(session));

  auto environment = home.environment();
  for (auto& variable : read_variables(session)) environment.push_back(std::move(variable));
  auto second = run_child({.argv = {app_binary().string()}, .environment = environment, .timeout = 60s});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->exit_code, 0) << second->err;
  EXPECT_EQ(second->err, "");

  EXPECT_FALSE(first.wait(0s).has_value()) << "the first instance ended: " << error_output(home);
  EXPECT_EQ(testing::read_file(home.lockfile()), lockfile);
  answered = health(record);
  ASSERT_TRUE(answered.has_value()) << "the first instance's helper no longer answers";
  EXPECT_EQ((*answered)["pid"], record["pid"]);
}

TEST_F(SingleInstance, WithoutASessionBusTheApplicationRunsAsBefore) {
  AppHome home;
  auto options = under_xvfb(home, {app_binary().string()},
                            {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.dir / "no-bus").string()}});
  // The same display, without a bus of its own.
  const auto bus = std::find(options.argv.begin(), options.argv.end(), "dbus-run-session");
  ASSERT_NE(bus, options.argv.end());
  options.argv.erase(bus, bus + 2);
  Background app(std::move(options));
  ASSERT_TRUE(wait_until([&] { return !helper_record(home).is_null(); }, 60s)) << error_output(home);
  auto answered = health(helper_record(home));
  ASSERT_TRUE(answered.has_value());
  EXPECT_FALSE(app.wait(0s).has_value()) << error_output(home);
}

}  // namespace
}  // namespace zamrel
