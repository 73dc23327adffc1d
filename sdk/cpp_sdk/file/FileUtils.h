// File utilities of the SDK.
//
// The path-string operations are static: pure text work plus thin wrappers
// of single system calls. The separator the SDK writes is the platform's
// ("/"); every operation that looks for a separator accepts "/" and "\".
// Helpers whose whole job is a Windows notion (drive letters, UNC and
// \Device\Mup\ paths) stay text functions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class FileUtils {
 public:
  FileUtils() = default;
  virtual ~FileUtils() = default;

  // ---- Path helpers ------------------------------------------------------

  // Joins `parts` with the separator: before every part but the first, and
  // before the first too when `leading`; after the last when `trailing`.
  // Parts are never inspected.
  static std::string JoinPath(const std::vector<std::string>& parts, bool trailing, bool leading);
  // Lexical normalisation: splits at "/" and "\", drops empty pieces and
  // ".", lets ".." remove the previous piece, joins with the separator. Only
  // a leading "/" survives; UNC paths come back unchanged.
  static std::string NormalizePathSeparators(const std::string& path, bool trailing);
  // `relative` when it is rooted, else `base` + separator + `relative`.
  static std::string CombinePath(const std::string& base, const std::string& relative);
  // Collapses runs of the separator after the first character and removes
  // one trailing separator.
  static void RemoveDuplicateSeparators(std::string& path);
  // Everything up to and including the last separator, or empty.
  static std::string GetDirOfPath(const std::string& path);
  static std::u16string GetDirOfPath(const std::u16string& path);
  // Everything after the last separator, or the whole path.
  static std::string GetFileNameOfPath(const std::string& path);
  static std::u16string GetFileNameOfPath(const std::u16string& path);
  // The last component, trailing separators ignored.
  static std::string GetLastPathComponent(const std::string& path);
  // (before the first separator, after it); (path, empty) without one.
  static std::pair<std::u16string, std::u16string> SplitAtFirstSeparator(
      const std::u16string& path);
  // Full path of the running executable, whatever its length; empty on
  // failure.
  static std::string GetModuleFilePath();
  // The executable's folder followed directly by `relative`; without a
  // trailing separator when `relative` is empty.
  static std::string GetModuleDirPath(std::string relative);
  // $TMPDIR, else "/tmp", with a trailing separator.
  static std::string GetSystemTempPath();
  // Expands %NAME% references from the environment; unknown names stay.
  static std::u16string ExpandEnvVars(const std::u16string& path);
  // Encloses `path` in double quotes (in place) when it holds a blank and
  // returns the result as UTF-8.
  static std::string QuotePath(std::u16string& path);
  // Removes "." and ".." segments lexically: the root (a drive, a leading
  // separator or the two of a network path) stays and ".." never climbs
  // above it; the pieces are joined with the separator and a trailing
  // separator stays. False for paths of 260 or more characters, and `out` is
  // then untouched.
  static bool CanonicalizePath(const std::string& path, std::string& out);
  static bool CanonicalizePath(const std::u16string& path, std::u16string& out);
  // The remote name of a mapped drive; there are none here, so the path
  // comes back unchanged.
  static std::u16string GetDriveRemoteName(const std::u16string& path);
  // True when the file system holding `root` is a network file system.
  static bool IsRemoteDrive(const std::u16string& root);
  // At least three characters, the first two backslashes.
  static bool IsUncPath(const std::string& path);
  static bool IsUncPath(const std::u16string& path);
  // Begins with "\Device\Mup\", any letter case.
  static bool IsMupPath(const std::string& path);
  static std::string GetPathSeparator();
  static std::u16string GetPathSeparatorW();
  // Executables carry no suffix on this platform.
  static std::string GetExecutableSuffix();
  static uint64_t MakeFileSize(uint32_t low, uint32_t high);

  // ---- Path validation rules ---------------------------------------------

  // Upper-cases the drive letter of a well-formed absolute drive path
  // ("c:\dir\x", or its escaped form with every separator doubled);
  // anything else, "/" separators included, is left alone.
  static void UpperCaseDriveLetter(std::string& path);
  // True when the path holds "./", ".\" or ".." anywhere (a plain
  // substring test: "file..txt" counts).
  static bool HasDotSegment(const std::string& path);
};
