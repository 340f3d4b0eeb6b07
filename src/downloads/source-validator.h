// Which version of a remote object a partial file holds: the strong validator of the answer that
// started it (a strong ETag, else Last-Modified). The single-stream engine keeps it in a small
// sidecar beside its partial file; the parallel engine keeps it in the chunk manifest; a finished
// download keeps it on the file itself, so that a later download of the same target can tell a
// file this app completed from any other.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/clients.h"

namespace zamrel {

// Longer values are not taken as validators (no server sends such tags).
inline constexpr std::size_t kMostValidatorBytes = 1024;

// The answer's strong validator: its ETag unless that is weak ("W/...") or not a quoted tag, else
// its Last-Modified; nothing when it has neither. Either form is what If-Range takes as it is, and
// the two never look alike (a strong tag starts with a quote, a date never does).
std::optional<std::string> strong_validator(const ResponseHead& head);

// "{partial file name}.validator" beside the partial file, and its temporary sibling (".tmp" added).
std::filesystem::path validator_sidecar_path(const std::filesystem::path& partial);
std::filesystem::path validator_sidecar_temp_path(const std::filesystem::path& partial);

// Writes the sidecar of a partial file through its temporary sibling and a rename, so it is either
// the old one or the new one whole; a failure leaves no temporary file and answers the I/O text.
std::expected<void, std::string> save_validator_sidecar(const std::filesystem::path& partial,
                                                        std::string_view validator);
// The validator recorded beside a partial file; nothing when there is none or it is not one.
std::optional<std::string> load_validator_sidecar(const std::filesystem::path& partial);
// Removes the sidecar and its temporary sibling (errors ignored: a stale sidecar is replaced by the
// next download that starts the partial file from zero, and one that does not match only causes a
// fresh start).
void remove_validator_sidecar(const std::filesystem::path& partial);

// The extended attribute of a finished download that names the version it came from.
inline constexpr const char* kSourceVersionAttribute = "user.zamrel.source";

// The version a finished download at `target` came from; nothing for a file this app did not
// complete (or whose file system keeps no extended attributes).
std::optional<std::string> recorded_source_version(const std::filesystem::path& target);

// Moves a finished partial file onto its target (`promote_partial_file`), first noting on it the
// version its bytes came from when that is known. A file system without extended attributes only
// loses the note: such a file is later downloaded whole again instead of being confirmed in place.
std::expected<void, std::string> promote_download(const std::filesystem::path& partial,
                                                  const std::filesystem::path& target,
                                                  const std::optional<std::string>& version);

}  // namespace zamrel
