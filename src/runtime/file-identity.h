// A file's identity on this machine: its device and inode numbers. The text form "{device}:{inode}"
// in decimal is what the front end records when a file is queued and compares later; it is text
// because an inode number can exceed what a JSON number holds exactly.
#pragma once

#include <sys/stat.h>

#include <cstdint>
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

}  // namespace zamrel
