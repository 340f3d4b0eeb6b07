// Pausing uploads on the native side: the paused marks that make a starting chunk request refuse
// itself, and the aborts of the chunk requests in flight. No two of the state's locks are held
// at once, so the steps below take and release them one after the other.
#include <cstdint>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/command-args.h"
#include "uploads/commands.h"

namespace zamrel {

CommandResult pause_upload(CommandContext& ctx) {
  auto transfer_id = ArgReader(ctx).required<std::string>("transferId");
  if (!transfer_id) return std::unexpected(transfer_id.error());

  ctx.state.paused_uploads.with([&](auto& paused) { paused.insert(*transfer_id); });
  auto taken = ctx.state.upload_requests.with([&](auto& requests) {
    std::unordered_map<std::uint64_t, std::stop_source> entry;
    if (auto found = requests.find(*transfer_id); found != requests.end()) {
      entry = std::move(found->second);
      requests.erase(found);
    }
    return entry;
  });
  for (auto& [request_id, abort_handle] : taken) abort_handle.request_stop();
  return Json(static_cast<std::uint64_t>(taken.size()));
}

CommandResult pause_all_uploads(CommandContext& ctx) {
  auto in_flight = ctx.state.upload_requests.with([](auto& requests) {
    std::vector<std::string> ids;
    for (const auto& [transfer_id, entry] : requests) ids.push_back(transfer_id);
    return ids;
  });
  ctx.state.paused_uploads.with([&](auto& paused) { paused.insert(in_flight.begin(), in_flight.end()); });
  // A stop request only signals the task, so aborting under the lock does not wait on it.
  std::uint64_t aborted = ctx.state.upload_requests.with([](auto& requests) {
    std::uint64_t count = 0;
    for (auto& [transfer_id, entry] : requests) {
      for (auto& [request_id, abort_handle] : entry) {
        abort_handle.request_stop();
        ++count;
      }
    }
    requests.clear();
    return count;
  });
  return Json(aborted);
}

CommandResult start_upload_transfer(CommandContext& ctx) {
  auto transfer_id = ArgReader(ctx).required<std::string>("transferId");
  if (!transfer_id) return std::unexpected(transfer_id.error());
  ctx.state.paused_uploads.with([&](auto& paused) { paused.erase(*transfer_id); });
  return Json(true);
}

}  // namespace zamrel
