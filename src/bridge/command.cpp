#include "bridge/command.h"

namespace zamrel {
namespace {

// Marks the bytes of a result as JSON text (binary values are never a command's own result).
constexpr std::uint64_t kJsonTextSubtype = 0x4a;

}  // namespace

OrderedJson json_text_result(std::string_view text) {
  return OrderedJson::binary(OrderedJson::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}

std::optional<std::string_view> json_text_of(const OrderedJson& result) {
  if (!result.is_binary()) return std::nullopt;
  const auto& bytes = result.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kJsonTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace zamrel
