// The operating system's credential store (the Secret Service on Linux), for the access token.
// There is deliberately no fallback: without a Secret Service every call fails, and nothing is
// ever written to a file by us. Secret values are never logged. A call that the service does not
// answer within a few seconds (a locked keyring, a prompt nobody answers) fails with a text saying so.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zamrel {

// Items are found by the application's identifier and an account name.
std::expected<void, std::string> store_secret(std::string_view account, std::string_view label,
                                              std::string_view secret);
// The stored secret, or nothing when none is stored.
std::expected<std::optional<std::string>, std::string> lookup_secret(std::string_view account);
// Whether an item was removed.
std::expected<bool, std::string> clear_secret(std::string_view account);

// Drops the cached connection to the service, as a fresh start of the process would.
void disconnect_secret_service();

}  // namespace zamrel
