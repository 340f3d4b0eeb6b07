// The process's record of downloaded installers, keyed by the file they were written to.
#include "updater/verified-installers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/evp.h>

#include "runtime/os-error.h"
#include "runtime/unique-fd.h"

namespace zamrel {
namespace {

// What lstat tells about a file without reading it. Device and inode notice another file renamed
// over the path; size and modification time notice most rewrites in place.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  // Compared field by field because timespec has no equality operator of its own; nanoseconds
  // count, so two writes within one second can still differ.
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

// An empty sha256 marks a download whose release published no digest; check_installable refuses it
// with a message of its own.
struct Record {
  FileIdentity identity;
  std::string sha256;
};

std::mutex& records_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
// Reached only with records_mutex held. Like the mutex, the map is never deleted, so it outlives
// static destruction.
std::map<std::filesystem::path, Record>& records() {
  static auto* r = new std::map<std::filesystem::path, Record>();
  return *r;
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at the path has no identity, just like a
  // missing file or a directory.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// One spelling per file, so that "a/./b" and "a/b" find the same record.
std::filesystem::path key_of(const std::filesystem::path& path) {
  // The work is on the text alone, so the file need not exist and links stay unresolved. If the
  // working directory can't be had, the path is normalized as given.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal();
}

}  // namespace

void forget_installer(const std::filesystem::path& path) {
  std::lock_guard lock(records_mutex());
  records().erase(key_of(path));
}

void remember_installer(const std::filesystem::path& path, const std::string& sha256) {
  // Taken before the lock, so the mutex is not held during a file system call.
  auto identity = identity_of(path);
  std::lock_guard lock(records_mutex());
  // Without a regular file there is nothing to vouch for, and an older record under this key must
  // not survive.
  if (!identity) {
    records().erase(key_of(path));
    return;
  }
  records()[key_of(path)] = Record{*identity, sha256};
}

std::expected<void, std::string> check_installable(const std::filesystem::path& path) {
  // The record is copied out so that the lock is released before the file is hashed, which can
  // take long for a large installer.
  std::optional<Record> record;
  {
    std::lock_guard lock(records_mutex());
    auto it = records().find(key_of(path));
    if (it != records().end()) record = it->second;
  }
  if (!record) return std::unexpected(std::string(kInstallerNotOurs));
  if (record->sha256.empty()) return std::unexpected(std::string(kInstallerWithoutDigest));
  // The cheap comparison comes first: a replaced or resized file is refused without reading all of
  // it.
  auto identity = identity_of(path);
  if (!identity || !(*identity == record->identity)) return std::unexpected(std::string(kInstallerChanged));
  // The bytes themselves, once more: the mount tool reads what is on disk now.
  auto digest = sha256_file(path);
  // A file that can't be read counts as changed too. The comparison is exact text, so a recorded
  // digest in upper case would never match.
  if (!digest || *digest != record->sha256) return std::unexpected(std::string(kInstallerChanged));
  return {};
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  // The deleter frees the context on every return path, the read errors below included.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 is not available"));
  // One buffer of 1 MiB serves the whole file, so memory use does not grow with the installer's
  // size.
  std::vector<unsigned char> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered anything; the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  // High half first: byte 0xA7 gives "a7". The 32 bytes of a SHA-256 become 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

}  // namespace zamrel
