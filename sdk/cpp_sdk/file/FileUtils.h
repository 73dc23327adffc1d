// File utilities of the SDK.
//
// A stateless class: code that needs file work makes a FileUtils where it is
// needed (or holds one as a member) and calls it. The file operations are
// virtual so that callers can replace them; paths are UTF-8 texts and a few
// operations take UTF-16 paths. No operation throws on an ordinary failure:
// results are booleans, small codes or empty texts, with one log line.
//
// Mode texts ("640", "750", ...) are octal permission texts applied with
// chmod, never leaving a file group- or world-writable. Where an operation
// takes an empty mode text it means "750" for folders and "640" for files.
//
// The path-string operations are static: pure text work plus thin wrappers
// of single system calls. The separator the SDK writes is the platform's
// ("/"); every operation that looks for a separator accepts "/" and "\".
// Helpers whose whole job is a Windows notion (drive letters, UNC and
// \Device\Mup\ paths) stay text functions.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ios>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file/FileAccessInfo.h"
#include "korva/sdk/safe_containers/ThreadSafeQueue.h"
#include "platform/AccountSid.h"

// The accumulator of FileUtils::TraverseFolderRecursively: sizes are added
// only with `sumSizes`, files counted only with `countFiles`.
struct TraverseStats {
  bool sumSizes = false;
  uint64_t totalSize = 0;
  bool countFiles = false;
  uint64_t fileCount = 0;
};

class FileUtils {
 public:
  FileUtils() = default;
  virtual ~FileUtils() = default;

  // ---- Creating, testing, reading and writing -----------------------------

  // Creates the folder tree (CreateDir) unless the path exists. The second
  // argument has no effect.
  virtual bool CreateNewDirectory(const std::string& path, bool unused, const std::string& mode);
  // Creates an empty file unless the path exists; missing folders are not
  // created.
  virtual bool CreateNewFile(const std::string& path, const std::string& mode);
  // Creates every missing folder of `path`, from the root down, each new one
  // with `mode`. 0 when all exist afterwards; -1 for an empty path or one
  // longer than 256 bytes with its trailing separator (nothing created); 1
  // when a level could not be made (the levels made before it stay).
  virtual int CreateDir(const std::string& path, const std::string& mode);
  virtual bool NoOpTrue();
  // False only when the path is missing: `error` then receives 2 (file not
  // found), 3 (path not found) or 53 (network path not found). Other
  // failures (access denied, a bad name) answer true, `error` untouched.
  virtual bool CheckPathExists(const std::string& path, uint32_t& error);
  virtual bool CheckPathExists(const std::string& path);
  virtual void NoOpA();
  // The whole file in a new buffer of its size plus a terminating zero byte,
  // released with FreeBuffer. Empty files and files of 2 GiB or more fail.
  virtual bool ReadAllByteFromFile(const std::string& path, char*& buffer, size_t& length);
  // The whole file in `bytes` (no terminator), under the same limits.
  virtual bool ReadAllByteFromFile(const std::u16string& path, std::vector<uint8_t>& bytes);
  // Frees a buffer of ReadAllByteFromFile and sets `buffer` to null.
  virtual void FreeBuffer(char*& buffer);
  // Opens `path` with the C file mode text `open_mode` ("wb+", "wb", "ab"),
  // writes `length` bytes, flushes and closes. A new file is created 0600,
  // since these writes carry keys and passwords. Any failure, a short write
  // or a failed flush or close included, answers false.
  virtual bool WriteContextToFile(const std::string& path, const void* data, size_t length,
                                  const std::string& open_mode);
  virtual bool WriteBytesToFile(const std::u16string& path, const void* data, size_t length,
                                const std::u16string& open_mode);
  // Appends the lines of a text file to `lines` (a trailing CR is dropped),
  // leaving out empty ones when `skip_empty`. An unreadable file adds none.
  virtual void ReadFilePerLine(const std::string& path, std::vector<std::string>& lines,
                               bool skip_empty);
  // Writes each text followed by LF; appends when `write_mode` is 1 and
  // replaces the content otherwise. A new file is created 0640.
  virtual bool WriteFilePerLine(const std::string& path, const std::vector<std::string>& lines,
                                int write_mode);
  // INI values: sections and keys in any letter case; a missing file,
  // section or key reads as empty; values are cut to 259 UTF-16 units.
  virtual std::string GetIniValue(const std::string& file, const std::string& section,
                                  const std::string& key);
  // Creates the file (0640), the section and the key as needed; the file is
  // replaced atomically. Texts that would break the file's lines (a line
  // break, "]" in a section, "=" in a key) are refused with a log line.
  virtual void SetIniValue(const std::string& file, const std::string& section,
                           const std::string& key, const std::string& value);
  virtual void NoOpB();
  virtual bool GetFileInfosByFd();

  // ---- Copying, moving and removing ---------------------------------------
  //
  // Error texts are the decimal Windows error code. Tree operations work
  // through folder descriptors and never follow a link out of the tree: a
  // link is copied or removed as a link, never its target.

  // Removes a file; a missing path counts as removed (error "2").
  virtual bool RemoveFile(const std::string& path, std::string& error);
  // Records the file for removal at the next boot: a line of the tmpfiles.d
  // file TmpfilesConfPath (KORVA_TMPFILES_CONF names another file). Paths
  // holding control characters are refused.
  virtual bool RemoveFileDelayUntilReboot(const std::string& path, std::string& error);
  // Removes a folder tree (RemoveAll); true also for a missing path.
  virtual bool RemoveDir(const std::string& path);
  // Moves a file into an existing folder; error "3" when the target's folder
  // is missing or the target is a folder.
  virtual bool MoveTargetFile(const std::string& source, const std::string& target,
                              std::string& error);
  // RemoveFile, and when the file is busy (error "32": the kernel's EBUSY
  // or ETXTBSY) ends the processes that run it or were opened on it
  // (ProcessUtils::KillProcessByPath) and removes it once more. Linux
  // removes files that are open or running, so ending processes cannot help
  // with any other failure, and nothing is ended then.
  virtual bool ForceRemoveFile(const std::string& path, std::string& error);
  // Moves a file: a rename, or across file systems a copy beside the target
  // that replaces it only once ForceRemoveFile has removed the source. A
  // failed move leaves the source and whatever was at the target as they
  // were.
  virtual bool ForceMoveFile(const std::string& source, const std::string& target,
                             std::string& error);

  // Copies a file's content and permissions over `target` (created or
  // truncated); the target's folder must exist. The mode text is ignored.
  bool CopyTargetFile(const std::string& source, const std::string& target, std::string& error,
                      const std::string& mode);
  // Makes `attempts - 1` copy attempts, 100 ms apart.
  bool CopyTargetFileWithRetry(const std::string& source, const std::string& target,
                               int32_t attempts);
  // 0 when both folders may take part in a tree copy; 3 missing, -18 the
  // same path (any letter case), -17 a regular file, -16 a link.
  int CheckIfCopyDirToDirLegal(const std::string& source, const std::string& target);
  // Copies the files directly inside `source` into the existing `target`.
  // 0, a code of CheckIfCopyDirToDirLegal, or the Windows error of the first
  // file that failed.
  int CopyFilesInDirToOtherDir(const std::string& source, const std::string& target,
                               const std::string& mode);
  // Copies the tree below `source` into `target`; links to folders are
  // neither entered nor copied, links to files are copied as links. -19
  // when `target` begins with `source`, -21 when the copy threw.
  int CopyFilesInDirToOtherDirRecursive(const std::string& source, const std::string& target,
                                        const std::string& mode);
  // False, with a log line, when the folder part of `path` is missing.
  bool CheckParentFolderOfFileIsExist(const std::string& path);
  // Removes a tree; 0 (also for a missing path) or -1. A link, the path
  // itself included, is removed as a link.
  int RemoveAll(const std::string& path);
  // Removes the files and folders inside `dir`, keeping `dir`. With
  // `stop_at_failure`, -1 at the first failure; otherwise the result of the
  // last file removal.
  int RemoveFilesInDir(const std::string& dir, bool stop_at_failure);

  // ---- Directory listing and traversal ------------------------------------
  //
  // Listed paths are the folder, the separator and the entry name. Links to
  // folders count as folders in listings but are never entered by a walk.

  using StopFlag = std::shared_ptr<std::atomic<bool>>;
  // Answers true for a folder (UTF-8 path) that a walk skips whole.
  using SkipFilter = std::function<bool(const std::string&)>;

  // Files (everything that is not a folder) directly inside `dir`.
  virtual std::vector<std::string> GetAllFilesInDir(const std::string& dir);
  // As GetFilesInDir, each path in a new record.
  virtual void GetFilesInfoInDir(const std::string& path,
                                 std::vector<std::shared_ptr<FileAccessInfo>>& infos);
  // Appends the files directly inside `path`, or `path` itself when it is a
  // regular file.
  virtual void GetFilesInDir(const std::string& path, std::vector<std::string>& files);
  // Appends each folder directly inside `dir`, with a trailing separator.
  // The flag has no effect.
  virtual void GetSubDirectories(const std::string& dir, std::vector<std::string>& dirs,
                                 int flag);
  // Pushes each folder directly inside `dir`, without a trailing separator.
  virtual void GetSubDirList(const std::string& dir, ThreadSafeQueue<std::string>& queue);
  // Collects the regular files of a tree, depth first: those whose path
  // contains `ordering` at the back in the order found, the others at the
  // front. Stops at the first folder that no longer exists.
  virtual void GetAllFilesRecursive(const std::string& dir, std::list<std::string>& files,
                                    const std::string& ordering);
  // Files below each path, in the set's order, until `stop` is set.
  virtual uint64_t GetFileNumberByPath(const std::set<std::string>& paths, StopFlag stop,
                                       SkipFilter filter);
  // Files below `path`: 0 and "target is nonexistent" when missing, 1 for a
  // file (with "target is SymbolicLinkPath" for a link).
  virtual uint64_t GetFileNumberByPath(const std::string& path, std::string& error,
                                       StopFlag stop, SkipFilter filter);
  // Bytes of the files directly inside `dir`.
  virtual uint64_t GetDirectorySize(const std::string& dir);
  // Counts and adds up the files of a tree; links are neither counted nor
  // entered. Pauses 300 ms after every 5000 counted files.
  void TraverseFolderRecursively(const std::u16string& dir, TraverseStats& stats, StopFlag stop,
                                 SkipFilter filter);
  // Bytes of the files of a tree; 0 for a missing path or a file.
  uint64_t GetFolderSize(const std::string& path, StopFlag stop);
  // True when `dir` holds neither files nor folders (or is missing).
  bool IsDirectoryEmpty(const std::string& dir);

  // Applies an octal mode text ("640", "0750") to the file or folder at
  // `path` itself, never through a link planted there, without the group and
  // world write bits. False, with a log line, for a text that is not 1 to 4
  // octal digits, a link, or a failed change.
  static bool ChangeUnixFileMode(const std::string& path, const std::string& mode);
  // The same for the file open at `fd`; `path` names it in the log line.
  static bool ChangeUnixFileMode(int fd, const std::string& path, const std::string& mode);
  // Opens `path` for binary writing, truncated (created 0600 when missing);
  // the caller writes and fcloses it. Null on failure.
  static FILE* CreateAndOpen(const std::string& path);
  // The whole file as a text; with `wide` the content is UTF-16LE up to its
  // first zero unit and comes back as UTF-8. Empty on any failure.
  static std::string ReadFromFile(const std::string& path, bool wide);
  static void RemoveIniKey(const std::string& file, const std::string& section,
                           const std::string& key);

  // ---- Path helpers ------------------------------------------------------

  // Joins `parts` with the separator: before every part but the first, and
  // before the first too when `leading`; after the last when `trailing`.
  // Parts are never inspected.
  static std::string JoinPath(const std::vector<std::string>& parts, bool trailing, bool leading);
  // Lexical normalisation: splits at "/" and "\", drops empty pieces and
  // ".", lets ".." remove the previous piece, joins with the separator. Only
  // a leading "/" survives; UNC paths come back unchanged.
  static std::string NormalizePathSeparators(const std::string& path, bool trailing);
  // `relative` when it is rooted (DirectorySafeChecker::HasRoot), else
  // `base` + separator + `relative`.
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

  // ---- Ownership and access control ----------------------------------------
  //
  // Owners are accounts of the local account database, named by SID texts
  // (platform/AccountSid; root is "S-1-5-18", the local system account).
  // Owner and access changes act on the file that was opened, without
  // following a final symbolic link, so the file examined is the file
  // changed. Privileges are capabilities (platform/Privilege).

  // True when the path itself is a symbolic link. False, with a warning,
  // when it cannot be examined (a missing path included).
  virtual bool IsSymbolicLinkPath(const std::string& path);
  // The owner of a file (a folder is refused, as a file opened for reading
  // is asked) as SID text. 0, or the Windows error code.
  virtual uint32_t GetFileOwner(const std::string& path, std::string& sid);
  // Gives the file to the account named `owner` (its group stays). False
  // for a missing path (no log line), a symbolic link, an unknown account or
  // a refused change.
  virtual bool ChangeFileOwner(const std::string& path, const std::string& owner);
  // The owner's account name; empty, with a warning, on failure.
  std::string GetFileOwner(const std::string& path);
  static std::string GetFileOwnerFromHandle(int fd);
  // Groups are left as they are: true unless the path is a symbolic link.
  bool ChangeFileGroup(const std::string& path, const std::string& group);
  // Enables a privilege ("SeRestorePrivilege", "SeTakeOwnershipPrivilege")
  // for the whole process. True unless a call failed; a privilege the
  // process does not hold is not reported.
  static bool TakeSecurityPriv(const std::u16string& name);
  // Gives the file to `owner` whatever its access list says (a symbolic
  // link itself is given, never its target).
  static bool ForceChangeFileOwner(const std::u16string& path, const AccountSid& owner);
  // Gives root read, write and execute through an access list entry of the
  // file or folder, taking ownership for root first when even the list
  // cannot be read.
  static bool GrantSystemAccessWithOwnership(const std::u16string& path);
  // Gives the program's group (platform/ProgramGroup), the counterpart of
  // the built-in Users group, read, write and execute on a folder or file
  // through its access list and, for a folder, its default list, so that
  // everything created below it inherits the entry. The mode bits stay: no
  // folder becomes world-writable. A symbolic link is refused.
  static bool ChangePermissionWithAllUsersFullACL(const std::u16string& path);

  // ---- File information, sizes, drives and name tests -----------------------
  //
  // Stat records are filled from statx; their st_ctim holds the creation
  // (birth) time where the file system records one, else the time of the
  // last status change. Time texts are decimal milliseconds since 1970.
  // Linux has one tree instead of drives: the system drive is "/", the one
  // root every absolute path lies on.

  // The stat record of the path (a link is followed). False for an empty or
  // missing path, and with a warning for one that cannot be examined.
  virtual bool GetFileInfos(const std::string& path, struct stat& info);
  // The first `limit` bytes of the file (0: all of it), read through a
  // stream opened with `flags` plus reading; empty on failure.
  virtual std::string GetFileContent(const std::string& path, size_t limit,
                                     std::ios_base::openmode flags);
  // The same as GetFileInfos: a link is followed here too.
  virtual bool GetFileInfosByLstat(const std::string& path, struct stat& info);
  // Sizes and times, 0 on failure.
  virtual uint64_t GetFileSize(const std::string& path);
  // GetFileSize that, when the path cannot be examined, first gives root
  // access to it (GrantSystemAccessWithOwnership) and tries once more.
  virtual uint64_t ForceGetFileSize(const std::string& path);
  virtual int64_t GetFileModifyTime(const std::string& path);
  // The creation time (seconds) of `info`'s record when `info` is set,
  // else of the path.
  virtual int64_t GetFileCreateTime(const std::string& path,
                                    const std::shared_ptr<FileAccessInfo>& info);
  // The low 32 bits of the creation time as a Windows file time, taken as a
  // signed number; 0 on failure and for folders. `info` is not read.
  virtual int64_t GetFilePreciseCreationTime(const std::string& path,
                                             const std::shared_ptr<FileAccessInfo>& info);
  // Size and the time texts (creation, modification, and the modification
  // time once more) of `info`'s record; false when `info` is not set.
  virtual bool GetFileTimesFromInfo(const std::shared_ptr<FileAccessInfo>& info, uint64_t& size,
                                    std::string& created, std::string& modified,
                                    std::string& modified_again);
  // The same for a path; false, outputs untouched, when it cannot be
  // examined.
  virtual bool GetFileTimes(const std::string& path, uint64_t& size, std::string& created,
                            std::string& modified, std::string& modified_again);
  // 1 to 255 bytes, not ending with ".", none of / * ? " < > |.
  virtual bool IsValidFileName(const std::string& name);
  // True when the path lies on a block device that is neither removable nor
  // attached through USB (platform/StorageDevice).
  virtual bool CheckDiskIsFixed(const std::string& path);
  // True when the first character of the path is that of GetSystemDrive.
  virtual bool IsSystemDrivePath(const std::string& path);
  // Free bytes of the path's file system (reserved blocks included); 0,
  // with an error line, on failure.
  virtual uint64_t GetVolFreeSpace(const std::string& path);

  // Free bytes of the path's file system; -1 with `error` set on failure.
  static int64_t GetDiskFreeBytes(const std::string& path, uint32_t& error);
  // Bytes free for the caller, in all, and free in all; 0 or the Windows
  // error code (the counts are then untouched).
  static uint32_t GetDiskSpace(const std::string& path, uint64_t& available, uint64_t& total,
                               uint64_t& free);
  // "/".
  static std::string GetSystemDrive();
  // Appends the roots of the file system tree: "/".
  static void GetAllDiskLetters(std::vector<std::string>& roots);
  // Empty on failure.
  static std::string GetCurrentDir();
  // $TEMP, else $TMP, else $TMPDIR; empty when none is set.
  static std::string GetTempDir();
  // The state folder (RuntimeFolders::StateDir), where Windows has
  // ProgramData.
  static std::string GetProgramDataDir();
  // "C:" for "C:"; "C:\" for "C:\x" (the separator as written); two
  // backslashes for a path of three or more characters starting with them;
  // else empty.
  static std::string GetPathRoot(const std::string& path);
  // The text before the last separator, or empty.
  static std::string ParentDirOfPath(const std::string& path);
  // Replaces the text after the last separator (the whole path without
  // one) by `name`; false, path untouched, when either is empty.
  static bool ReplaceFileName(std::string& path, const std::string& name);
  // The text after the last "." of the file name, or empty.
  static std::string GetFileExtension(const std::string& path);
  // Always empty: the group of a file is not reported.
  static std::string GetFileGroup(const std::string& path);
  static bool IsFile(const std::string& path);
  static bool IsDirectory(const std::string& path);
  // The file name has two or more extensions ("a.b.txt"), the last one
  // not empty.
  static bool HasMultipleExtensions(const std::string& path);
  // The name's extension is one of the kinds that never run (tmp, part,
  // log, txt, ...; any letter case), but a ".txt" after another extension
  // does not count. A name without "." counts when `no_extension` is set.
  static bool IsNonExecutableExtension(const std::string& name, bool no_extension);
};
