// The access token in the Secret Service. The token is never logged, never part of an error text
// and never written anywhere by this program; without a Secret Service the commands fail.
#include "shell/token-commands.h"

#include "bridge/command-args.h"
#include "platform/secret-store.h"

namespace zamrel {
namespace {

constexpr std::string_view kAccount = "access_token";
constexpr std::string_view kLabel = "Zamrel access token";

}  // namespace

CommandResult get_access_token(CommandContext&) {
  auto token = lookup_secret(kAccount);
  if (!token) return std::unexpected(token.error());
  if (!*token) return Json(nullptr);
  return Json(**token);
}

CommandResult set_access_token(CommandContext& ctx) {
  auto token = ArgReader(ctx).required<std::string>("token");
  if (!token) return std::unexpected(token.error());
  if (auto stored = store_secret(kAccount, kLabel, *token); !stored) return std::unexpected(stored.error());
  return Json(nullptr);
}

CommandResult delete_access_token(CommandContext&) {
  auto removed = clear_secret(kAccount);
  if (!removed) return std::unexpected(removed.error());
  return Json(*removed);
}

}  // namespace zamrel
