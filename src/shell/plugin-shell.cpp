// Address check with PCRE2 in UTF mode with Unicode properties, compiled once on first use.
// Opening with a program that the page names is not offered: the page could otherwise choose
// what runs on this machine.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "config/app-config.h"
#include "platform/open-uri.h"
#include "shell/plugin-commands.h"
#include "shell/plugin-shell.h"

namespace zamrel {
namespace {

const pcre2_code* open_pattern() {
  static const pcre2_code* code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kShellOpenPattern.data()), kShellOpenPattern.size(),
                         PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  }();
  return code;
}

std::string validation_failure() {
  return fmt::format("Scoped command argument at position {} was found, but failed regex validation {}", 0,
                     kShellOpenPattern);
}

}  // namespace

std::expected<void, std::string> check_shell_open_path(std::string_view path) {
  const pcre2_code* code = open_pattern();
  if (!code || !kShellOpenEnabled) return std::unexpected(validation_failure());
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  // Invalid UTF-8 in the address is a negative result, not a match.
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(path.data()), path.size(), 0, 0, match, nullptr);
  pcre2_match_data_free(match);
  if (rc < 0) return std::unexpected(validation_failure());
  return {};
}

bool shell_plugin_call(std::string_view command, const Json& args, const Reply& reply) {
  if (command != "open") return false;
  ArgReader reader(command, args);
  auto path = reader.required<std::string>("path");
  if (!path) return answer(reply, std::unexpected(path.error()));
  auto with = reader.optional<std::string>("with");
  if (!with) return answer(reply, std::unexpected(with.error()));
  if (*with) return answer(reply, std::unexpected(std::string("opening with a chosen program is not allowed")));
  if (auto valid = check_shell_open_path(*path); !valid) return answer(reply, std::unexpected(valid.error()));
  // The handler's own reason may repeat the address, so it is not passed on.
  if (auto opened = open_uri(*path); !opened)
    return answer(reply, std::unexpected(std::string("failed to open the address with the default handler")));
  return answer(reply, Json(nullptr));
}

}  // namespace zamrel
