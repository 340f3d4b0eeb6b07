// The strong validator of an answer, and the sidecar that keeps it beside a single-stream partial.
#include "downloads/source-validator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "downloads/chunk-manifest.h"
#include "downloads/partial-file.h"
#include "runtime/unique-fd.h"

namespace zamrel {
namespace {

bool usable(std::string_view value) {
  return !value.empty() && value.size() <= kMostValidatorBytes && is_plain_header_text(value);
}

bool is_strong_tag(std::string_view tag) { return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"'; }

}  // namespace

std::optional<std::string> strong_validator(const ResponseHead& head) {
  if (auto tag = head.header("ETag"); tag && usable(*tag) && is_strong_tag(*tag)) return *tag;
  if (auto date = head.header("Last-Modified");
      date && usable(*date) && date->front() != '"' && !date->starts_with("W/"))
    return *date;
  return std::nullopt;
}

std::filesystem::path validator_sidecar_path(const std::filesystem::path& partial) {
  return std::filesystem::path(partial.native() + ".validator");
}

std::filesystem::path validator_sidecar_temp_path(const std::filesystem::path& partial) {
  return std::filesystem::path(validator_sidecar_path(partial).native() + ".tmp");
}

std::expected<void, std::string> save_validator_sidecar(const std::filesystem::path& partial,
                                                        std::string_view validator) {
  return replace_file_through_temp(validator_sidecar_path(partial), validator_sidecar_temp_path(partial), validator,
                                   "source validator");
}

std::optional<std::string> load_validator_sidecar(const std::filesystem::path& partial) {
  auto file = open_partial_file(validator_sidecar_path(partial), O_RDONLY | O_NONBLOCK);
  if (!file) return std::nullopt;
  struct stat info {};
  if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // One byte more than a validator may have: a longer file is not one of ours.
  std::string text(kMostValidatorBytes + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    ssize_t n = ::read(file->get(), text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  text.resize(length);
  if (!usable(text)) return std::nullopt;
  return text;
}

void remove_validator_sidecar(const std::filesystem::path& partial) {
  remove_file_entry(validator_sidecar_path(partial));
  remove_file_entry(validator_sidecar_temp_path(partial));
}

std::optional<std::string> recorded_source_version(const std::filesystem::path& target) {
  // One byte more than a validator may have: a longer value is not one of ours.
  std::string value(kMostValidatorBytes + 1, '\0');
  ssize_t length = ::lgetxattr(target.c_str(), kSourceVersionAttribute, value.data(), value.size());
  if (length <= 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(length));
  if (!usable(value)) return std::nullopt;
  return value;
}

std::expected<void, std::string> promote_download(const std::filesystem::path& partial,
                                                  const std::filesystem::path& target,
                                                  const std::optional<std::string>& version) {
  // The note goes on the partial file before the rename, so the target never holds a file whose
  // note belongs to another version; a stale note from an earlier version is dropped.
  if (version) {
    ::lsetxattr(partial.c_str(), kSourceVersionAttribute, version->data(), version->size(), 0);
  } else {
    ::lremovexattr(partial.c_str(), kSourceVersionAttribute);
  }
  return promote_partial_file(partial, target);
}

}  // namespace zamrel
