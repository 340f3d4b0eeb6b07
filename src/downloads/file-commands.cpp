// Command bodies of the transfer state file, free space and file queries.
#include <mutex>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "downloads/commands.h"
#include "downloads/disk-space.h"
#include "downloads/file-queries.h"
#include "downloads/state-file.h"
#include "downloads/state-pieces.h"
#include "platform/app-dirs.h"
#include "runtime/local-path.h"

namespace zamrel {
namespace {

// The read-only file commands take paths as the page sends them; a relative one would be read
// against the process's working folder (and "-h" measured as the working folder's disk).
std::optional<std::string> file_path_problem(const std::string& path) {
  return absolute_path_problem(path, "file", "path");
}

// The one state file has one line of saves in the process.
StateSaves& state_saves() {
  static auto* saves = new StateSaves();
  return *saves;
}

// Calls are numbered as the page made them, so of two snapshots the newer is known even when the
// older reaches this point later.
template <class Write>
CommandResult save_state(AppState& app, std::uint64_t order, const Write& write) {
  auto saved = state_saves().save(order, [&]() -> std::expected<void, std::string> {
    std::lock_guard lock(app.state_file_lock);
    auto dir = app_data_directory();
    if (!dir) return std::unexpected(dir.error());
    return write(state_file_paths(*dir));
  });
  if (!saved) return std::unexpected(saved.error());
  return Json(nullptr);
}

// Pieces of the text of one save from the page: those before the last are answered as they are
// kept, the last as the save's write.
StatePieces& state_pieces() {
  static auto* pieces = new StatePieces(kMostStateTextBytes, 4);
  return *pieces;
}

CommandResult save_state_piece(CommandContext& ctx, const Json& piece_args) {
  ArgReader args(ctx.command, piece_args);
  auto save = args.required<std::string>("save");
  if (!save) return std::unexpected(save.error());
  auto index = args.required<std::uint64_t>("index");
  if (!index) return std::unexpected(index.error());
  auto count = args.required<std::uint64_t>("count");
  if (!count) return std::unexpected(count.error());
  auto added = state_pieces().add({*save, *index, *count, ctx.tail, ctx.tail_owner}, ctx.order);
  if (!added) return std::unexpected(added.error());
  if (!*added) return Json(nullptr);
  const AssembledState& whole = **added;
  return save_state(ctx.state, whole.order,
                    [&](const StateFilePaths& paths) { return write_state_file_text(paths, whole.text); });
}

}  // namespace

CommandResult get_download_state(CommandContext& ctx) {
  std::string text;
  {
    std::lock_guard lock(ctx.state.state_file_lock);
    auto dir = app_data_directory();
    if (!dir) return std::unexpected(dir.error());
    auto read = read_state_file_text(state_file_paths(*dir));
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  }
  // Handed back as the file holds it: a long queue is never built into a document here.
  return json_text_result(text);
}

CommandResult save_download_state(CommandContext& ctx) {
  auto found = ctx.args.is_object() ? ctx.args.find("piece") : ctx.args.end();
  if (found != ctx.args.end()) return save_state_piece(ctx, *found);
  // The state is written from where it lies in the call's arguments: copying a long queue's value
  // (and freeing the copy) would cost more than writing it.
  found = ctx.args.is_object() ? ctx.args.find("state") : ctx.args.end();
  if (found == ctx.args.end()) return std::unexpected(ArgReader(ctx).required<Json>("state").error());
  const Json& state = *found;
  return save_state(ctx.state, ctx.order, [&](const StateFilePaths& paths) { return write_state_file(paths, state); });
}

CommandResult delete_download_file(CommandContext& ctx) {
  ArgReader args(ctx);
  auto path = args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto video_id = args.optional<std::string>("videoId");
  if (!video_id) return std::unexpected(video_id.error());
  // An unfinished download removed from the queue takes its partial data with it, never the file at
  // its target, which is the user's until the finished download replaces it.
  auto keep_target = args.optional<bool>("keepTarget");
  if (!keep_target) return std::unexpected(keep_target.error());
  return delete_download_files(*path, *video_id, keep_target->value_or(false));
}

CommandResult verify_download_file(CommandContext& ctx) {
  ArgReader args(ctx);
  auto local_path = args.required<std::string>("localPath");
  if (!local_path) return std::unexpected(local_path.error());
  auto stream_url = args.optional<std::string>("streamUrl");
  if (!stream_url) return std::unexpected(stream_url.error());
  auto expected_size = args.optional<std::uint64_t>("expectedSize");
  if (!expected_size) return std::unexpected(expected_size.error());
  if (auto problem = file_path_problem(*local_path)) return std::unexpected(*problem);
  return verify_file(*local_path, *stream_url, *expected_size, head_content_length);
}
CommandResult check_disk_space(CommandContext& ctx) {
  auto path = ArgReader(ctx).required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  if (auto problem = file_path_problem(*path)) return std::unexpected(*problem);
  return disk_space_info(*path);
}
namespace {

// One file query, {path, videoId?}, read, checked and answered.
std::expected<Json, std::string> answer_file_query(const ArgReader& args) {
  auto path = args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto video_id = args.optional<std::string>("videoId");
  if (!video_id) return std::unexpected(video_id.error());
  if (auto problem = file_path_problem(*path)) return std::unexpected(*problem);
  return file_info(*path, *video_id);
}

}  // namespace

CommandResult get_file_info(CommandContext& ctx) { return answer_file_query(ArgReader(ctx)); }

// Many get_file_info queries in one call, answered in their order: each with what get_file_info
// answers, or null where that one fails (nothing there, a path that is not absolute, an entry that
// is not {path, videoId?}). A batch of thousands of new downloads asks about its targets this way,
// not with one round trip through the window each.
CommandResult get_files_info(CommandContext& ctx) {
  auto files = ArgReader(ctx).required<std::vector<Json>>("files");
  if (!files) return std::unexpected(files.error());
  if (files->size() > kMostFilesPerInfoCall)
    return std::unexpected(
        fmt::format("Too many files in one call: {} (at most {})", files->size(), kMostFilesPerInfoCall));
  Json answers = Json::array();
  for (const Json& file : *files) {
    auto info = answer_file_query(ArgReader(ctx.command, file));
    answers.push_back(info ? std::move(*info) : Json(nullptr));
  }
  return answers;
}

CommandResult read_dir_recursive(CommandContext& ctx) {
  auto path = ArgReader(ctx).required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  if (auto problem = absolute_path_problem(*path, "folder", "folder")) return std::unexpected(*problem);
  auto listing = list_files_recursive(*path);
  if (!listing) return std::unexpected(listing.error());
  return std::move(*listing);
}

}  // namespace zamrel
