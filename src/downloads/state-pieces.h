// A saved state too long for one message of the page comes as its text in pieces, each a run of the
// text numbered in its order. The page sends them one after another, or all at once when it is going
// away, and then they can be taken up in another order; they are put together here until all of a
// save's pieces have come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zamrel {

struct StatePiece {
  std::string save;  // the page's name for the save, the same in each of its pieces
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  std::string_view text;
  // Keeps `text` alive while the save is put together (nothing: the text is copied).
  std::shared_ptr<const void> owner = {};
};

// The whole text of a save, and the number of the earliest call that brought a piece of it (when the
// page made the snapshot).
struct AssembledState {
  std::uint64_t order = 0;
  std::string text;
};

class StatePieces {
 public:
  // At most `most_bytes` of text in a save, and at most `most_open` saves put together at once (the
  // oldest is dropped for a newer one).
  StatePieces(std::size_t most_bytes, std::size_t most_open) : most_bytes_(most_bytes), most_open_(most_open) {}

  // Adds a piece that came with the call numbered `order`; answers the save when it was the last of
  // its pieces to come.
  std::expected<std::optional<AssembledState>, std::string> add(const StatePiece& piece, std::uint64_t order);

 private:
  struct Kept {
    std::string_view text;
    std::shared_ptr<const void> owner;
  };
  struct Open {
    std::string save;
    std::uint64_t order = 0;
    std::vector<std::optional<Kept>> pieces;
    std::uint64_t missing = 0;
    std::size_t bytes = 0;
  };

  std::size_t most_bytes_;
  std::size_t most_open_;
  std::mutex mutex_;
  std::deque<Open> open_;
};

}  // namespace zamrel
