// Scripted stand-ins for the desktop tools the installation hand-off calls: the disk-image tool,
// the launcher, the file opener and a copy that records the old bundle's state while it runs.
// Each logs its arguments to "<tools>/<name>.log"; environment switches make them fail.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fixtures/temp-dir.h"

namespace zamrel::testing {

inline void write_tool(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// Environment of the tools:
//   FAKE_MOUNT      the mount point "hdiutil attach" reports
//   HDIUTIL_FAILS   set: attach fails with a message on standard error
//   HDIUTIL_HANGS   set: attach never answers
//   OLD_MARKER      a file inside the old bundle; "cp" logs its content before and after copying
//   CP_FAILS        set: "cp" leaves half a copy and fails
inline void write_stand_ins(const std::filesystem::path& tools) {
  const std::string log = "\"$(dirname \"$0\")/$(basename \"$0\").log\"";
  write_tool(
      tools / "hdiutil",
      "printf '%s\\n' \"$*\" >> " + log +
          "\n"
          "if [ \"$1\" = attach ]; then\n"
          "  if [ -n \"$HDIUTIL_FAILS\" ]; then echo 'hdiutil: attach failed - image not recognized' >&2; exit 1; fi\n"
          "  if [ -n \"$HDIUTIL_HANGS\" ]; then exec sleep 600; fi\n"
          "  printf '/dev/disk4\\tGUID_partition_scheme\\t\\n/dev/disk4s1\\tApple_HFS\\t%s\\n' \"$FAKE_MOUNT\"\n"
          "fi\n");
  write_tool(tools / "open", "printf '%s\\n' \"$*\" >> " + log + "\n");
  write_tool(tools / "xdg-open", "printf '%s\\n' \"$*\" >> " + log + "\n");
  write_tool(tools / "cp",
             "printf 'before copy: %s\\n' \"$(cat \"$OLD_MARKER\" 2>/dev/null)\" >> " + log +
                 "\n"
                 "if [ -n \"$CP_FAILS\" ]; then mkdir -p \"$3\"; echo partial > \"$3/partial\"; exit 1; fi\n"
                 "/bin/cp \"$@\"; rc=$?\n"
                 "printf 'after copy: %s\\n' \"$(cat \"$OLD_MARKER\" 2>/dev/null)\" >> " +
                 log +
                 "\n"
                 "exit $rc\n");
}

inline std::string tool_log(const std::filesystem::path& tools, const std::string& name) {
  return read_file(tools / (name + ".log"));
}

}  // namespace zamrel::testing
