// The download command bodies: arguments read first, then the frame around the chosen engine, and
// the registry commands that pause and clear paused marks.
#include "downloads/commands.h"

#include "bridge/command-args.h"
#include "downloads/download-frame.h"
#include "downloads/parallel-download.h"
#include "downloads/resumable-download.h"

namespace zamrel {
namespace {

// Arguments are read one at a time and the first failure returns at once, so a call with several
// bad arguments reports only the earliest. No file or registry entry is touched until all of them
// have been read.
std::expected<FrameRequest, std::string> read_download_args(const CommandContext& ctx, EngineKind kind) {
  ArgReader args(ctx);
  auto url = args.required<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto local_path = args.required<std::string>("localPath");
  if (!local_path) return std::unexpected(local_path.error());
  auto video_id = args.required<std::string>("videoId");
  if (!video_id) return std::unexpected(video_id.error());
  auto overwrite = args.optional<bool>("overwrite");
  if (!overwrite) return std::unexpected(overwrite.error());
  auto expected_size = args.optional<std::uint64_t>("expectedSize");
  if (!expected_size) return std::unexpected(expected_size.error());
  FrameRequest request;
  // A resumable call never looks at this argument, so even a malformed value there cannot fail it.
  if (kind == EngineKind::Parallel) {
    auto num_workers = args.optional<std::uint64_t>("numWorkers");
    if (!num_workers) return std::unexpected(num_workers.error());
    request.num_workers = *num_workers;
  }
  request.kind = kind;
  request.url = std::move(*url);
  request.local_path = std::move(*local_path);
  request.video_id = std::move(*video_id);
  // An absent flag means keep the partial file. An absent expected size stays empty here and
  // becomes 0 in the frame.
  request.overwrite = overwrite->value_or(false);
  request.expected_size = *expected_size;
  return request;
}

}  // namespace

// Blocks until the engine task has ended, because the frame joins it. A pause comes back as a
// successful result with status "paused", not as an error.
CommandResult download_file_parallel(CommandContext& ctx) {
  auto request = read_download_args(ctx, EngineKind::Parallel);
  if (!request) return std::unexpected(request.error());
  return run_download_frame(ctx.state, *request, run_parallel_engine);
}

CommandResult download_file_resumable(CommandContext& ctx) {
  auto request = read_download_args(ctx, EngineKind::Resumable);
  if (!request) return std::unexpected(request.error());
  return run_download_frame(ctx.state, *request, run_resumable_engine);
}

// False means no task was registered, yet the id is still marked, so a later download of it is
// stopped as soon as it registers.
CommandResult pause_download(CommandContext& ctx) {
  auto video_id = ArgReader(ctx).required<std::string>("videoId");
  if (!video_id) return std::unexpected(video_id.error());
  return Json(pause_download_id(ctx.state, *video_id));
}

// Marks no ids, so downloads begun afterwards run normally.
CommandResult pause_all_downloads(CommandContext& ctx) { return Json(pause_all(ctx.state)); }

// Only erases the paused mark and launches nothing; it must run before the download command of a
// paused id. The answer is true even when there was no mark.
CommandResult start_download_transfer(CommandContext& ctx) {
  auto video_id = ArgReader(ctx).required<std::string>("videoId");
  if (!video_id) return std::unexpected(video_id.error());
  start_transfer(ctx.state, *video_id);
  return Json(true);
}

}  // namespace zamrel
