// Stand-in for Windows' "delete this file when the system next starts"
// (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT): a removal line in a
// tmpfiles.d file, which systemd-tmpfiles carries out at boot.
//
// The file is TmpfilesConfPath, or the file $KORVA_TMPFILES_CONF names.
#pragma once

#include <string>

class RebootDeleteList {
 public:
  // Appends to `conf_path` (created 0644 with its folder when missing) an
  // "r" line for `path`, made absolute against the working folder. Paths
  // holding control characters are refused with ERROR_INVALID_NAME; other
  // failures set the last error from errno.
  static bool Add(const std::string& conf_path, const std::string& path);
  // The line that removes `absolute_path`: the path quoted, with tmpfiles'
  // specifier, glob and C escapes, so that it names exactly that file.
  static std::string LineFor(const std::string& absolute_path);
};
