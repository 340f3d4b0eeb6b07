// A file's identity on this machine: its device and inode numbers. The text form "{device}:{inode}"
// in decimal is what the front end records when a file is queued and compares later; it is text
// because an inode number can exceed what a JSON number holds exactly. And a file's stamp: what tells
// one version of a file from another without reading it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

#include <fmt/format.h>

namespace zamrel {

inline std::uint64_t device_number(const struct stat& st) {
  // Unsigned first: dev_t is a signed type on some systems, and the text never shows a sign.
  return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<dev_t>>(st.st_dev));
}

inline std::uint64_t inode_number(const struct stat& st) { return static_cast<std::uint64_t>(st.st_ino); }

inline std::string file_identity(const struct stat& st) {
  return fmt::format("{}:{}", device_number(st), inode_number(st));
}

// A file replaced by a rename is another inode, and one written in place has another size or
// change time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& other) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed);
  }
};

inline FileStamp stamp_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

}  // namespace zamrel
