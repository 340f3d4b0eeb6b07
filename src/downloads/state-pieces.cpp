/*
 * Joins pieces of text by index, whatever order they arrive in, with the open saves guarded by one
 * mutex. Each call finds or opens its save's entry, checks the piece against it and fills one
 * slot. The call that fills the last slot takes the entry out and returns the text; earlier ones
 * return an empty optional.
 */
#include "downloads/state-pieces.h"

#include <algorithm>

#include <fmt/format.h>

namespace zamrel {
namespace {

// Far more than a state of the longest queue needs, even in the smallest pieces the page sends.
constexpr std::uint64_t kMostPieces = 1 << 16;

}  // namespace

std::expected<std::optional<AssembledState>, std::string> StatePieces::add(const StatePiece& piece,
                                                                           std::uint64_t order) {
  if (piece.count == 0 || piece.count > kMostPieces || piece.index >= piece.count)
    return std::unexpected(fmt::format("invalid piece {} of {} of a saved state", piece.index + 1, piece.count));
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(open_, piece.save, &Open::save);
  if (found == open_.end()) {
    if (open_.size() >= most_open_) open_.pop_front();
    Open fresh{piece.save, order, std::vector<std::optional<Kept>>(piece.count), piece.count, 0};
    found = open_.insert(open_.end(), std::move(fresh));
  }
  // A refused piece discards its whole save, including the pieces already kept.
  auto drop = [&](std::string error) {
    open_.erase(found);
    return std::unexpected(std::move(error));
  };
  if (found->pieces.size() != piece.count)
    return drop(fmt::format("piece {} of {} of a saved state does not match its other {} pieces", piece.index + 1,
                            piece.count, found->pieces.size()));
  if (found->pieces[piece.index])
    return drop(fmt::format("piece {} of {} of a saved state came twice", piece.index + 1, piece.count));
  // The kept bytes never exceed the limit, so this subtraction cannot wrap, as adding the sizes
  // could.
  if (piece.text.size() > most_bytes_ - found->bytes)
    return drop(fmt::format("saved state too long: more than {} bytes", most_bytes_));
  // A piece held by its message is kept as it lies until the save is whole, then copied once.
  if (piece.owner) {
    found->pieces[piece.index].emplace(Kept{piece.text, piece.owner});
  } else {
    // The view points into the shared string, which stays put when the entry moves.
    auto copy = std::make_shared<std::string>(piece.text);
    found->pieces[piece.index].emplace(Kept{*copy, copy});
  }
  found->bytes += piece.text.size();
  // Pieces from calls 7, 5 and 6 give order 5.
  found->order = std::min(found->order, order);
  // Repeats were refused above, so zero means every slot is filled.
  if (--found->missing > 0) return std::optional<AssembledState>();

  AssembledState whole{found->order, {}};
  whole.text.reserve(found->bytes);
  for (const auto& kept : found->pieces) whole.text.append(kept->text);
  open_.erase(found);
  return std::optional<AssembledState>(std::move(whole));
}

}  // namespace zamrel
