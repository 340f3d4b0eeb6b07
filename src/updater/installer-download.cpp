// download_update: one streamed GET of the installer into the cache folder, progress events to
// the page, then the SHA-256 check against what the release published.
#include "updater/installer-download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "bridge/command-args.h"
#include "bridge/events.h"
#include "http/clients.h"
#include "platform/app-dirs.h"
#include "runtime/ascii.h"
#include "runtime/fd-io.h"
#include "runtime/logging.h"
#include "runtime/os-error.h"
#include "runtime/unicode-trim.h"
#include "runtime/utf8.h"
#include "updater/commands.h"
#include "updater/updater-limits.h"
#include "updater/verified-installers.h"

namespace zamrel {

// Takes the last path segment as it stands, without percent-decoding. A URL ending in
// "/rel/app.dmg?sig=a/b" gives "app.dmg": with the query left on, the last slash would give "b"
// instead.
std::string installer_file_name(std::string_view download_url) {
  // The query and fragment are the server's business: a "/" in them names no folder and no file.
  std::string_view path = download_url.substr(0, download_url.find_first_of("?#"));
  // The host is cut off with the scheme, so a URL that has no path gives an empty name and then
  // the default, not a file named after the host. Adding 3 steps over "://" itself.
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "." and ".." name folders, and a NUL would end the path early once it is passed to open as a C
  // string.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
    return std::string(kDefaultInstallerName);
  return std::string(name);
}

// The flag beside the folder tells create_installer_file whether other users may write there too,
// which decides how strictly the file is opened.
InstallerLocation installer_location() {
  if (auto cache = app_cache_directory()) return {*cache, false};
  std::error_code ec;
  auto temporary = std::filesystem::temp_directory_path(ec);
  return {ec ? std::filesystem::path("/tmp") : temporary, true};
}

// Opens or truncates the file at the path. In a shared temporary folder a link at that name is
// refused, and the result must be a regular file owned by this process's effective user.
std::expected<UniqueFd, std::string> create_installer_file(const std::filesystem::path& path, bool shared_temporary) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (shared_temporary) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags, shared_temporary ? 0600 : 0666));
  if (!fd) return std::unexpected(os_error_text(errno));
  if (shared_temporary) {
    // The open descriptor is examined, not the path, so the answer is about the very file that
    // will be written even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(os_error_text(EPERM));
    // The mode passed to open applies only to a file it creates; one left from an earlier run
    // keeps its old mode until this call.
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(os_error_text(errno));
  }
  return fd;
}

// Speed is the average since the start, not the current rate. With 50 of 200 bytes after 2 s,
// progress is 25 percent, speed is 25 bytes per second, and the remaining 150 bytes give an eta of
// 6 s.
UpdateDownloadProgress update_download_progress(std::uint64_t downloaded, std::uint64_t total,
                                                std::chrono::steady_clock::duration elapsed) {
  UpdateDownloadProgress p;
  p.downloaded_bytes = downloaded;
  p.total_bytes = total;
  // A total of 0 stands for an unknown length and gives 0 percent instead of a division by zero.
  p.progress = total > 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100.0 : 0.0;
  double seconds = std::chrono::duration<double>(elapsed).count();
  p.speed = seconds > 0 ? static_cast<double>(downloaded) / seconds : 0.0;
  // The subtraction is unsigned and would wrap to a huge number if more arrived than the total,
  // which is the case whenever the total is unknown.
  std::uint64_t left = total > downloaded ? total - downloaded : 0;
  if (p.speed > 0) {
    // A huge announced length over a crawl can exceed what the count holds.
    double seconds_left = static_cast<double>(left) / p.speed;
    // The bound is 2^64 - 2048, the largest double below 2^64. Converting a double of 2^64 or more
    // to the integer would be undefined, so such values become UINT64_MAX. For example, 2^63 bytes
    // left at 0.25 bytes per second would be 2^65 s.
    p.eta = seconds_left >= 18446744073709549568.0 ? UINT64_MAX : static_cast<std::uint64_t>(seconds_left);
  }
  return p;
}

OrderedJson to_json(const UpdateDownloadProgress& p) {
  OrderedJson out = OrderedJson::object();
  out["progress"] = p.progress;
  out["downloadedBytes"] = p.downloaded_bytes;
  out["totalBytes"] = p.total_bytes;
  out["speed"] = p.speed;
  out["eta"] = p.eta;
  return out;
}

OrderedJson to_json(const DownloadedInstaller& installer) {
  OrderedJson out = OrderedJson::object();
  // A file name may hold bytes that are not UTF-8, which JSON text cannot carry, so they are
  // replaced here.
  out["installerPath"] = utf8_lossy(installer.installer_path);
  out["verdict"] = installer.verdict == InstallerVerdict::Verified ? "verified" : "no-sha256";
  return out;
}

// Searches a fixed table: 404 gives "404 Not Found", while a code without an entry, such as 299,
// gives "299 <unknown status code>". The reason text comes from the table, not from the server's
// answer.
std::string status_with_reason(long status) {
  static const std::pair<long, const char*> kReasons[] = {{200, "OK"},
                                                          {201, "Created"},
                                                          {202, "Accepted"},
                                                          {203, "Non Authoritative Information"},
                                                          {204, "No Content"},
                                                          {205, "Reset Content"},
                                                          {206, "Partial Content"},
                                                          {300, "Multiple Choices"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {303, "See Other"},
                                                          {304, "Not Modified"},
                                                          {307, "Temporary Redirect"},
                                                          {308, "Permanent Redirect"},
                                                          {400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {402, "Payment Required"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {405, "Method Not Allowed"},
                                                          {406, "Not Acceptable"},
                                                          {407, "Proxy Authentication Required"},
                                                          {408, "Request Timeout"},
                                                          {409, "Conflict"},
                                                          {410, "Gone"},
                                                          {411, "Length Required"},
                                                          {412, "Precondition Failed"},
                                                          {413, "Payload Too Large"},
                                                          {414, "URI Too Long"},
                                                          {415, "Unsupported Media Type"},
                                                          {416, "Range Not Satisfiable"},
                                                          {417, "Expectation Failed"},
                                                          {418, "I'm a teapot"},
                                                          {421, "Misdirected Request"},
                                                          {422, "Unprocessable Entity"},
                                                          {423, "Locked"},
                                                          {424, "Failed Dependency"},
                                                          {426, "Upgrade Required"},
                                                          {428, "Precondition Required"},
                                                          {429, "Too Many Requests"},
                                                          {431, "Request Header Fields Too Large"},
                                                          {451, "Unavailable For Legal Reasons"},
                                                          {500, "Internal Server Error"},
                                                          {501, "Not Implemented"},
                                                          {502, "Bad Gateway"},
                                                          {503, "Service Unavailable"},
                                                          {504, "Gateway Timeout"},
                                                          {505, "HTTP Version Not Supported"},
                                                          {506, "Variant Also Negotiates"},
                                                          {507, "Insufficient Storage"},
                                                          {508, "Loop Detected"},
                                                          {510, "Not Extended"},
                                                          {511, "Network Authentication Required"}};
  for (const auto& [code, reason] : kReasons)
    if (code == status) return fmt::format("{} {}", status, reason);
  return fmt::format("{} <unknown status code>", status);
}

namespace {

// Bytes an unprivileged writer may still put on the file system that holds the open file;
// nothing when the system cannot tell.
std::optional<std::uint64_t> free_bytes_beside(int fd) {
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes, so 1000 blocks of 4096 give 4,096,000. Both are
  // widened before the multiplication so that the product cannot overflow a narrower type.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// A client that gives up on a server silent for the limit's time, connecting included.
std::expected<std::unique_ptr<Client>, std::string> installer_client(const UpdaterLimits& limits) {
  try {
    // The connect timeout is the shorter of this limit and 30 s: a limit of 60 s connects within
    // 30 s, one of 10 s within 10 s. The read timeout is the full limit.
    const auto silence = limits.installer_inactivity;
    return std::make_unique<Client>(
        ClientSettings{.connect_timeout = std::min<std::chrono::milliseconds>(silence, std::chrono::seconds(30)),
                       .read_timeout = silence});
  } catch (const std::exception& e) {
    // Turns a failed construction into an ordinary error result, so that the caller has one way of
    // handling failures.
    return std::unexpected(fmt::format("Failed to build HTTP client: {}", e.what()));
  }
}

// One streamed GET of the installer into its file. The handlers capture `this`, so the transfer
// stays where it was made until `send` returns. Once the file exists, every failure removes it: a
// cut, endless or refused body must leave nothing behind to fill the cache folder, and a retry
// starts from zero anyway.
struct InstallerTransfer {
  // Copied once per download, so the checks on the head and on the body use the same values.
  const UpdaterLimits limits;
  const std::string file_name;
  std::filesystem::path installer_path;
  UniqueFd file;
  // Tells fail() that the file at installer_path is this transfer's to delete. It stays true after
  // the file is closed, so a failed verification can still remove it.
  bool file_created = false;
  // Set before a handler returns false, so a refusal made here keeps its own wording.
  std::optional<std::string> local_error;  // a failure of ours, already in its final words
  // Separates a request that got no answer from a body that broke off, which are reported
  // differently.
  bool head_seen = false;
  // The announced length, or 0 when the server gave none; the checks against it are skipped for 0.
  std::uint64_t total = 0;
  // Counts bytes written to the file, not merely received.
  std::uint64_t downloaded = 0;
  std::chrono::steady_clock::time_point started, last_event;

  Handlers handlers() {
    Handlers out;
    out.on_head = [this](const ResponseHead& head) { return on_head(head); };
    out.on_body = [this](std::string_view piece) { return on_body(piece); };
    return out;
  }

  bool on_head(const ResponseHead& head);
  bool check_announced_length(const ResponseHead& head);
  bool create_file();
  bool check_room();
  bool on_body(std::string_view piece);
  void send_progress();
  CommandResult fail(std::string error);
  // The failure of the transfer itself, if any; nothing once the whole body is in the closed file.
  std::optional<CommandResult> interrupted_outcome(const std::expected<ResponseHead, Error>& sent);
};

bool InstallerTransfer::on_head(const ResponseHead& head) {
  head_seen = true;
  if (head.status < 200 || head.status > 299) {
    local_error = fmt::format("Download failed with HTTP status: {}", status_with_reason(head.status));
    return false;
  }
  // The steps run in this order and stop at the first failure: an oversized installer is refused
  // before an existing file is truncated, and room is measured on the file system of the file just
  // opened.
  if (!check_announced_length(head) || !create_file() || !check_room()) return false;
  // The clock starts after the file is ready, so connecting and waiting for the head do not lower
  // the reported speed. The first event is due one full interval later, unless the body completes
  // sooner.
  started = last_event = std::chrono::steady_clock::now();
  return true;
}

// An installer announced as larger than the limit is refused before a file exists.
bool InstallerTransfer::check_announced_length(const ResponseHead& head) {
  // A missing length becomes 0 and passes here; on_body then applies the limit to the bytes as
  // they arrive.
  total = head.content_length().value_or(0);
  if (total <= limits.installer_max_bytes) return true;
  local_error = fmt::format("Download failed: the installer is {} bytes, more than the limit of {} bytes", total,
                            limits.installer_max_bytes);
  return false;
}

bool InstallerTransfer::create_file() {
  InstallerLocation location = installer_location();
  std::error_code ec;
  std::filesystem::create_directories(location.directory, ec);
  if (ec) {
    local_error = fmt::format("Failed to create cache dir: {}", os_error_text(ec.value()));
    return false;
  }
  installer_path = location.directory / file_name;
  // Comes before the open, which truncates: what was remembered about an earlier file at this path
  // must not vouch for the new content.
  forget_installer(installer_path);
  auto created = create_installer_file(installer_path, location.is_shared_temporary);
  if (!created) {
    local_error = fmt::format("Failed to create update file: {}", created.error());
    return false;
  }
  file = std::move(*created);
  // Set only once the open has succeeded. Before that, a failure must leave alone whatever is at
  // the path.
  file_created = true;
  return true;
}

// Measured once the file is truncated, so that an earlier download of the same name counts as room.
bool InstallerTransfer::check_room() {
  auto room = free_bytes_beside(file.get());
  // An unknown length or unknown free space is let through, since there is nothing to compare; a
  // disk that fills up later shows as a write error in on_body. A file that fits exactly is
  // accepted.
  if (total == 0 || !room || *room >= total) return true;
  local_error = fmt::format("Not enough free space in the cache folder for the update: {} bytes needed, {} available",
                            total, *room);
  return false;
}

bool InstallerTransfer::on_body(std::string_view piece) {
  // Both limits are tested on the would-be total before the piece is written. With 100 bytes
  // announced and 90 stored, a piece of 20 makes 110 and is refused whole.
  const std::uint64_t after = downloaded + piece.size();
  if (total > 0 && after > total) {
    local_error =
        fmt::format("Failed while downloading chunk: the server sent more than the announced {} bytes", total);
    return false;
  }
  // With an announced length the test above already keeps the total within the limit, because
  // check_announced_length has compared the two. This one matters when no length was announced.
  if (after > limits.installer_max_bytes) {
    local_error = fmt::format("Failed while downloading chunk: the installer is larger than the limit of {} bytes",
                              limits.installer_max_bytes);
    return false;
  }
  if (auto written = write_all(file.get(), piece); !written) {
    local_error = fmt::format("Failed to write chunk: {}", write_error_text(written.error()));
    return false;
  }
  // Advanced only after the write succeeded, so the progress sent next does not count bytes that
  // failed to reach the file.
  downloaded = after;
  send_progress();
  return true;
}

// At most one event per interval, and always the one of the last byte of an announced length.
void InstallerTransfer::send_progress() {
  auto now = std::chrono::steady_clock::now();
  // The second condition lets the last byte through inside the interval, so the page sees 100
  // percent. Without an announced length the end cannot be recognised, and the final bytes may go
  // unreported.
  if (now - last_event < kUpdateProgressInterval && !(total > 0 && downloaded == total)) return;
  last_event = now;
  emit_to_windows("update-download-progress", to_json(update_download_progress(downloaded, total, now - started)));
}

// Closes the file and deletes it if this transfer created it. After a 404, for instance, no file
// was created and an earlier installer stays. An error from the removal is ignored so that the
// original failure is the one reported.
CommandResult InstallerTransfer::fail(std::string error) {
  if (file_created) {
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(installer_path, ignored);
  }
  return std::unexpected(std::move(error));
}

std::optional<CommandResult> InstallerTransfer::interrupted_outcome(const std::expected<ResponseHead, Error>& sent) {
  // Comes first because a handler that stops the transfer can also make send report an error, and
  // the handler's reason is the more exact one.
  if (local_error) return fail(*local_error);
  if (!sent) {
    if (!head_seen) return fail(fmt::format("Download request failed: {}", sent.error().message));
    return fail(fmt::format("Failed while downloading chunk: {}", sent.error().message));
  }
  // A send that succeeded without on_head having opened the file leaves nothing to verify.
  if (!file) return fail("Download request failed: no response");
  // The file is closed before verify_installer opens it again by its path.
  file.reset();
  return std::nullopt;
}

// The stored file against the digest the release published. Without one it is kept so the page can
// show it was fetched; the installation refuses a file nobody can vouch for, and the answer says so,
// so that the page never offers it as ready.
CommandResult verify_installer(InstallerTransfer& transfer, const std::optional<std::string>& expected_sha256) {
  // Published digests may differ in case or carry spaces: " AB12 " becomes "ab12". A missing value
  // and one made of spaces both end up empty and are treated as not published.
  std::string expected = ascii_lower(trim_unicode_space(expected_sha256.value_or("")));
  if (expected.empty()) {
    logger("app_lib::updater")
        ->warn(
            "[updater] manifest provides no sha256 for {} — the installer will not be installed without hash "
            "verification",
            transfer.file_name);
    // The empty digest records the file as fetched but unverified, unlike the call after a match,
    // which stores the real digest.
    remember_installer(transfer.installer_path, "");
    return to_json(DownloadedInstaller{transfer.installer_path.string(), InstallerVerdict::NoSha256});
  }
  // Hashes the file read back from disk, not the pieces as they came in, so damage in storing it
  // is caught as well.
  auto digest = sha256_file(transfer.installer_path);
  if (!digest) return transfer.fail(fmt::format("Failed to re-read installer for verification: {}", digest.error()));
  if (*digest != expected) {
    return transfer.fail(fmt::format(
        "Update verification failed: SHA-256 mismatch (expected {}, got {}). The installer was deleted and will be "
        "re-downloaded on retry.",
        expected, *digest));
  }
  // Reached only after the digests matched, so a digest is remembered only for a file that passed.
  remember_installer(transfer.installer_path, *digest);
  return to_json(DownloadedInstaller{transfer.installer_path.string(), InstallerVerdict::Verified});
}

}  // namespace

// The transfer collects the state while send runs its handlers. Afterwards interrupted_outcome
// either yields the failure or closes the file, and only then is the digest checked.
CommandResult download_update(CommandContext& ctx) {
  ArgReader args(ctx);
  auto download_url = args.required<std::string>("downloadUrl");
  if (!download_url) return std::unexpected(download_url.error());
  // Two layers: the outer one fails for an argument that cannot be read, while the inner one is
  // empty when the page gave no digest, which is allowed.
  auto expected_sha256 = args.optional<std::string>("expectedSha256");
  if (!expected_sha256) return std::unexpected(expected_sha256.error());

  InstallerTransfer transfer{.limits = updater_limits(), .file_name = installer_file_name(*download_url)};
  auto client = installer_client(transfer.limits);
  if (!client) return std::unexpected(client.error());
  Request request;
  request.url = *download_url;
  request.stop = ctx.stop;
  // The handlers hold a pointer to transfer, so it must not be moved or go out of scope during
  // this call.
  auto sent = (*client)->send(request, transfer.handlers());
  if (auto outcome = transfer.interrupted_outcome(sent)) return std::move(*outcome);
  return verify_installer(transfer, *expected_sha256);
}

}  // namespace zamrel
