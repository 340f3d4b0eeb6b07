// The absolute-path check shared by the download and upload commands, and private folders.
#include "runtime/local-path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "runtime/unique-fd.h"

namespace zamrel {

std::optional<std::string> absolute_path_problem(std::string_view path, std::string_view kind, std::string_view noun) {
  if (path.empty() || path.front() != '/')
    return fmt::format("Invalid {} path: the {} must be an absolute path", kind, noun);
  // The system reads a path only up to its first NUL: "/a/b\0c" would act on "/a/b".
  if (path.find('\0') != std::string_view::npos)
    return fmt::format("Invalid {} path: the {} must not contain a NUL character", kind, noun);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part == "." || part == "..")
      return fmt::format("Invalid {} path: the {} must not contain '.' or '..' components", kind, noun);
    start = slash + 1;
  }
  return std::nullopt;
}

void keep_folder_private(const std::filesystem::path& dir) {
  constexpr mode_t kPrivateFolderMode = 0700;
  // Through one descriptor, so the folder checked is the folder changed.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if ((st.st_mode & 07777) != kPrivateFolderMode) (void)::fchmod(fd.get(), kPrivateFolderMode);
}

}  // namespace zamrel
