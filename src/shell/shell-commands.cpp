// open_path hands an absolute path on to the desktop as a file:// URI: the file manager's
// ShowItems over D-Bus where the session has one, else xdg-open on the folder. Nothing waits
// for the file manager itself. get_app_data_dir names the data folder without creating it.
#include "shell/shell-commands.h"

#include <sys/stat.h>

#include <gio/gio.h>

#include <filesystem>

#include "bridge/command-args.h"
#include "platform/app-dirs.h"
#include "runtime/child-process.h"

namespace zamrel {
namespace {

namespace fs = std::filesystem;

std::string file_uri(const fs::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Asks the session's file manager to show the item selected in its folder.
bool show_in_file_manager(const std::string& item_uri) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const char* uris[] = {item_uri.c_str(), nullptr};
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (!result) return false;
  g_variant_unref(result);
  return true;
}

CommandResult open_with_system(const std::string& uri) {
  auto started = spawn_inheriting({"xdg-open", uri});
  if (!started) return std::unexpected(started.error());
  return Json(nullptr);
}

}  // namespace

std::expected<OpenPathPlan, std::string> plan_open_path(std::string_view text) {
  OpenPathPlan plan;
  if (text.empty()) return plan;
  const fs::path path(text);
  if (!path.is_absolute()) return std::unexpected(std::string("path must be absolute"));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    plan.kind = OpenPathPlan::Kind::Reveal;
    plan.item_uri = file_uri(path);
    plan.folder_uri = file_uri(path.has_relative_path() ? path.parent_path() : path);
    return plan;
  }
  // A missing item: its folder is opened, but only when that folder really is one.
  fs::path parent = path.parent_path();
  std::error_code ec;
  if (!parent.empty() && parent != path && fs::is_directory(parent, ec)) {
    plan.kind = OpenPathPlan::Kind::OpenFolder;
    plan.folder_uri = file_uri(parent);
  }
  return plan;
}

CommandResult open_path(CommandContext& ctx) {
  auto path = ArgReader(ctx).required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto plan = plan_open_path(*path);
  if (!plan) return std::unexpected(plan.error());
  switch (plan->kind) {
    case OpenPathPlan::Kind::Nothing: return Json(nullptr);
    case OpenPathPlan::Kind::Reveal:
      if (show_in_file_manager(plan->item_uri)) return Json(nullptr);
      return open_with_system(plan->folder_uri);
    case OpenPathPlan::Kind::OpenFolder: return open_with_system(plan->folder_uri);
  }
  return Json(nullptr);
}

CommandResult get_app_data_dir(CommandContext&) {
  auto dir = app_data_directory();
  if (!dir) return std::unexpected(dir.error());
  const std::string& bytes = dir->native();
  char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text = valid;
  g_free(valid);
  return Json(text);
}

}  // namespace zamrel
