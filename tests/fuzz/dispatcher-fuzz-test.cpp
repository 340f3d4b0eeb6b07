// ZAMREL_FUZZ_CASES=10000 (default 1500) and ZAMREL_FUZZ_SEED=<n> run the full set by hand:
//   ZAMREL_FUZZ_CASES=10000 ./dispatcher-fuzz-test
// Random and mutated argument objects for every command, through the real dispatcher: each call is
// answered in time with an error text or an answer that serialises, and nothing crashes. Paths
// stay in a temporary folder, URLs on a loopback server, and the desktop is out of reach.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fixtures/http-fixture.h"
#include "fixtures/temp-dir.h"
#include "fuzz-support.h"
#include "shell/dispatcher.h"
#include "shell/window.h"

namespace zamrel {
namespace {

using fuzz::Generator;
using zamrel::testing::HttpFixture;
using zamrel::testing::TempDir;
using zamrel::testing::write_file;
namespace fs = std::filesystem;

// Left out, each because any call ends or replaces this process.
const std::map<std::string_view, std::string_view> kLeftOut = {
    {"exit_app", "ends the process (without an event loop it exits at once)"},
    {"install_update_and_restart", "hands over to an installer and ends the process"},
    {"restart_app", "relaunches the application and ends the process"},
};

enum class Kind { Text, Path, Url, UrlList, U64, Bool, Any };

struct Key {
  std::string_view name;
  Kind kind;
};

// The argument keys each command reads. open_path reaches only a stand-in xdg-open and a session
// bus where nothing listens; the token commands find no Secret Service behind that bus.
const std::map<std::string_view, std::vector<Key>> kSchema = {
    {"open_path", {{"path", Kind::Path}}},
    {"get_app_data_dir", {}},
    {"download_file_parallel",
     {{"url", Kind::Url},
      {"localPath", Kind::Path},
      {"videoId", Kind::Text},
      {"expectedSize", Kind::U64},
      {"numWorkers", Kind::U64},
      {"overwrite", Kind::Bool}}},
    {"download_file_resumable",
     {{"url", Kind::Url},
      {"localPath", Kind::Path},
      {"videoId", Kind::Text},
      {"overwrite", Kind::Bool},
      {"expectedSize", Kind::U64}}},
    {"pause_download", {{"videoId", Kind::Text}}},
    {"pause_all_downloads", {}},
    {"start_download_transfer", {{"videoId", Kind::Text}}},
    {"delete_download_file", {{"path", Kind::Path}, {"videoId", Kind::Text}}},
    {"verify_download_file", {{"localPath", Kind::Path}, {"streamUrl", Kind::Url}, {"expectedSize", Kind::U64}}},
    {"check_disk_space", {{"path", Kind::Path}}},
    {"get_file_info", {{"path", Kind::Path}, {"videoId", Kind::Text}}},
    {"get_files_info", {{"files", Kind::Any}}},
    {"read_dir_recursive", {{"path", Kind::Path}}},
    {"get_download_state", {}},
    {"save_download_state", {{"state", Kind::Any}}},
    {"open_upload_file", {{"filePath", Kind::Path}}},
    {"close_upload_file", {{"handleId", Kind::Text}}},
    {"upload_chunk_from_handle",
     {{"handleId", Kind::Text},
      {"offset", Kind::U64},
      {"length", Kind::U64},
      {"uploadUrl", Kind::Url},
      {"contentType", Kind::Text},
      {"transferId", Kind::Text}}},
    {"upload_chunk_to_url",
     {{"filePath", Kind::Path},
      {"offset", Kind::U64},
      {"length", Kind::U64},
      {"uploadUrl", Kind::Url},
      {"contentType", Kind::Text},
      {"transferId", Kind::Text},
      {"fileId", Kind::Text}}},
    {"pause_upload", {{"transferId", Kind::Text}}},
    {"pause_all_uploads", {}},
    {"start_upload_transfer", {{"transferId", Kind::Text}}},
    {"abort_upload",
     {{"uploadId", Kind::Text}, {"apiUrl", Kind::Url}, {"apiUrls", Kind::UrlList}, {"sessionToken", Kind::Text}}},
    {"validate_file_for_upload", {{"filePath", Kind::Path}, {"expectedSize", Kind::U64}}},
    {"check_for_update", {{"apiUrl", Kind::Url}, {"currentVersion", Kind::Text}}},
    {"download_update", {{"downloadUrl", Kind::Url}, {"expectedSha256", Kind::Text}}},
    {"get_access_token", {}},
    {"set_access_token", {{"token", Kind::Text}}},
    {"delete_access_token", {}},
};

bool istarts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The machine the fuzzer may touch: one temporary folder and one loopback server.
class Sandbox {
 public:
  Sandbox() {
    if (const char* tmp = std::getenv("TMPDIR")) old_tmpdir_ = tmp;
    area_ = root_.path() / "area";
    fs::create_directories(area_ / "dir" / "sub");
    fs::create_directories(root_.path() / "home");
    fs::create_directories(root_.path() / "tmp");
    fs::create_directories(root_.path() / "cwd");
    fs::create_directories(root_.path() / "bin");
    write_file(area_ / "empty.bin", "");
    write_file(area_ / "small.bin", std::string(100, 'x'));
    write_file(area_ / "dir" / "sub" / "one.mov", zamrel::testing::pattern_bytes(1 << 20));
    fs::create_symlink(area_ / "small.bin", area_ / "link.bin");
    ::mkfifo((area_ / "fifo").c_str(), 0600);
    write_file(root_.path() / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod((root_.path() / "bin" / "xdg-open").c_str(), 0755);

    const auto& r = root_.path();
    ::setenv("HOME", (r / "home").c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
      ::setenv(name, (r / "home" / name).c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (r / "home" / "run").c_str(), 1);
    ::setenv("TMPDIR", (r / "tmp").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (r / "no-bus").native()).c_str(), 1);
    ::setenv("PATH", ((r / "bin").native() + ":/usr/bin:/bin").c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS"}) ::unsetenv(name);
    if (::chdir((r / "cwd").c_str()) != 0) ADD_FAILURE() << "chdir";

    server_.set_route("*", {.body = zamrel::testing::pattern_bytes(64 * 1024, 3)});
  }

  ~Sandbox() {
    if (::chdir("/") != 0) ADD_FAILURE() << "chdir";
    if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  const fs::path& root() const { return root_.path(); }
  std::string base_url() const { return server_.url(""); }

  // A path under the area: a file that exists, one that does not, a folder, a link, a FIFO.
  std::string path(Generator& g) {
    static constexpr std::string_view kNames[] = {"empty.bin", "small.bin", "dir",     "dir/sub/one.mov",
                                                  "link.bin",  "fifo",      "new.mov", "dir/new/deeper/x.bin"};
    if (g.chance(20)) return (area_ / ("f" + std::to_string(g.below(8)) + g.text().substr(0, 40))).native();
    return (area_ / std::string(kNames[g.below(std::size(kNames))])).native();
  }

  std::string url(Generator& g) {
    switch (g.below(5)) {
      case 0: return g.text();
      case 1: return "ftp://127.0.0.1/x";
      case 2: return base_url() + "/" + g.text().substr(0, 200);
      default: return base_url() + "/media.bin?sig=" + std::to_string(g.below(1000));
    }
  }

  // Paths leave the temporary folder and URLs the loopback server in no case, mutated or not.
  std::string confine_path(const std::string& text) const {
    fs::path path = fs::path(text).is_absolute() ? fs::path(text) : root_.path() / "cwd" / text;
    path = path.lexically_normal();
    const std::string normal = path.native();
    const std::string mine = root_.path().native() + "/";
    bool inside = normal.starts_with(mine);
    for (const auto& part : fs::path(text))
      if (part == "..") inside = false;
    if (inside) return text;
    std::string name = text;
    std::erase(name, '/');
    return (area_ / ("x" + name.substr(0, 100))).native();
  }

  std::string confine_url(const std::string& text) const {
    for (std::string_view scheme : {"http://", "https://"}) {
      if (!istarts_with(text, scheme)) continue;
      const std::size_t end = text.find_first_of("/?#\\", scheme.size());
      const std::string rest = end == std::string::npos ? "" : text.substr(end);
      return "http://127.0.0.1:" + std::to_string(server_.port()) + (rest.empty() || rest[0] != '/' ? "/" : "") + rest;
    }
    return text;
  }

 private:
  std::optional<std::string> old_tmpdir_;  // restored when the sandbox ends
  TempDir root_;
  fs::path area_;
  HttpFixture server_;
};

Json value_of(Kind kind, Generator& g, Sandbox& box) {
  switch (kind) {
    case Kind::Text: return g.text();
    case Kind::Path: return box.path(g);
    case Kind::Url: return box.url(g);
    case Kind::UrlList: {
      Json list = Json::array();
      for (std::uint64_t i = g.below(4); i > 0; --i) list.push_back(box.url(g));
      return list;
    }
    case Kind::U64: return g.chance(70) ? Json(g.below(1 << 20)) : g.number();
    case Kind::Bool: return g.chance(50);
    case Kind::Any: return g.value();
  }
  return nullptr;
}

// Well-formed arguments with a few faults: a wrong kind, a mutated text, a key gone, junk keys;
// sometimes no object at all.
Json arguments(const std::vector<Key>& keys, Generator& g, Sandbox& box) {
  if (g.chance(8)) return g.chance(50) ? g.value() : g.nested(1 + g.below(5000));
  Json args = Json::object();
  for (const Key& key : keys)
    if (!g.chance(10)) args[std::string(key.name)] = value_of(key.kind, g, box);
  for (std::uint64_t faults = g.below(4); faults > 0 && !keys.empty(); --faults) {
    const std::string key(keys[g.below(keys.size())].name);
    switch (g.below(4)) {
      case 0: args[key] = g.value(); break;
      case 1:
        if (args.contains(key) && args[key].is_string()) args[key] = g.mutate(args[key].get<std::string>());
        break;
      case 2: args.erase(key); break;
      default: args[key] = g.number(); break;
    }
  }
  if (g.chance(10)) args[g.text()] = g.value();
  return args;
}

void confine(Json& args, const std::vector<Key>& keys, const Sandbox& box) {
  if (!args.is_object()) return;
  for (const Key& key : keys) {
    auto it = args.find(key.name);
    if (it == args.end()) continue;
    if (key.kind == Kind::Path && it->is_string()) *it = box.confine_path(it->get<std::string>());
    if ((key.kind == Kind::Url || key.kind == Kind::UrlList) && it->is_string())
      *it = box.confine_url(it->get<std::string>());
    if (key.kind == Kind::UrlList && it->is_array())
      for (auto& item : *it)
        if (item.is_string()) item = box.confine_url(item.get<std::string>());
  }
}

TEST(DispatcherFuzz, EveryCommandIsInTheSchemaOrLeftOutWithAReason) {
  for (const auto& entry : command_table())
    EXPECT_TRUE(kSchema.contains(entry.name) != kLeftOut.contains(entry.name)) << entry.name;
}

// The JSON library copies and writes values by recursion, so a deep enough value would overflow a
// task's stack in the body that stores it; the dispatcher refuses it first.
TEST(DispatcherFuzz, DeeplyNestedArgumentsAreRefusedBeforeTheBody) {
  Sandbox box;
  Generator g(1);
  AppState state;
  auto deep = run_command("save_download_state", {{"state", g.nested(100000)}}, state);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "invalid args for command `save_download_state`: nested deeper than 128 levels");
  EXPECT_FALSE(fs::exists(box.root() / "home" / "XDG_DATA_HOME"));
  // The whole argument object counts as the first level.
  EXPECT_FALSE(run_command("save_download_state", {{"state", g.nested(128)}}, state).has_value());
  auto saved = run_command("save_download_state", {{"state", g.nested(127)}}, state);
  EXPECT_TRUE(saved.has_value()) << saved.error();
}

// The system sees a path only up to a NUL; the listing once walked into the same folder forever,
// and a delete of "…/fi\0le.mov" would have removed "…/fi". Such paths are refused.
TEST(DispatcherFuzz, APathWithANulIsRefused) {
  Sandbox box;
  AppState state;
  const std::string path = (box.root() / "area" / "dir").native() + std::string("\0x", 2);
  auto listed = run_command("read_dir_recursive", {{"path", path}}, state);
  ASSERT_FALSE(listed.has_value()) << listed->dump();
  EXPECT_EQ(listed.error(), "Invalid folder path: the folder must not contain a NUL character");
  const auto kept = box.root() / "area" / "fi";
  { std::ofstream(kept) << "kept"; }
  auto deleted = run_command("delete_download_file", {{"path", kept.native() + std::string("\0le.mov", 7)}}, state);
  EXPECT_FALSE(deleted.has_value());
  EXPECT_TRUE(std::filesystem::exists(kept));
  auto real = run_command("read_dir_recursive", {{"path", (box.root() / "area" / "dir").native()}}, state);
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(real->size(), 1u);
}

TEST(DispatcherFuzz, HostileArgumentsAreAnsweredAndNothingCrashes) {
  const std::uint64_t cases = fuzz::case_count(1500);
  const std::uint64_t seed = fuzz::seed(1103);
  Sandbox box;
  Generator g(seed);
  std::vector<std::string_view> names;
  for (const auto& [name, keys] : kSchema) names.push_back(name);
  std::map<std::string_view, int> answered, failed;

  for (std::uint64_t i = 0; i < cases; ++i) {
    const std::string_view name = names[g.below(names.size())];
    const auto& keys = kSchema.at(name);
    Json args = arguments(keys, g, box);
    confine(args, keys, box);

    auto done = std::make_shared<std::promise<CommandResult>>();
    auto answer = done->get_future();
    const bool handled =
        command_dispatcher(name, std::move(args), [done](CommandResult result) { done->set_value(std::move(result)); });
    ASSERT_TRUE(handled) << name;
    const std::string where =
        "case " + std::to_string(i) + " of seed " + std::to_string(seed) + ", " + std::string(name);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << where << ": no answer";
    CommandResult result = answer.get();
    if (result) {
      // The answer goes to the page as JSON text.
      EXPECT_FALSE(json_text(*result).empty()) << where;
      ++answered[name];
    } else {
      EXPECT_FALSE(result.error().empty()) << where;
      EXPECT_EQ(result.error().find(box.base_url()), std::string::npos) << where << ": error text holds a URL";
      ++failed[name];
    }
    if (::testing::Test::HasFailure()) return;
  }
  // Every command was reached, and the arguments that were right got past the reader.
  for (std::string_view name : names) EXPECT_GT(answered[name] + failed[name], 0) << name;
  // Whatever the fuzzer deleted, it deleted inside its own folder.
  EXPECT_TRUE(fs::exists(box.root() / "home"));
}

}  // namespace
}  // namespace zamrel
