// Path macros such as "%programdata%" or "%selfRoot%" turned into folders.
//
// "%selfRoot%" stands for the root folder the owner gives with Init. The
// table's twelve macros stand for system and user folders, resolved on
// first use through a folder provider:
//
//   %winroot%          (none: there is no Windows drive)
//   %appdata%          the user's configuration folder ($XDG_CONFIG_HOME)
//   %user%             the user's home folder
//   %allusers%         (none: there is no public profile)
//   %programdata%      the agent's state folder
//   %programfiles%     the program root (the executable's folder)
//   %programfilesx86%  (none)
//   %windows%, %sys%, %sysx86%  (none: there is no Windows folder)
//   %temp%             the user's cache folder ($XDG_CACHE_HOME)
//   %localappdata%     the user's data folder ($XDG_DATA_HOME)
//
// The user is the one of the active session, or the process's own account
// when no session is active. A macro whose folder is empty leaves the path
// unchanged, so callers tell "nothing expanded" by comparing the result with
// their input. Macro names are compared exactly, letter case included.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "file/IFolderProvider.h"

class PredefineDir {
 public:
  // Receives a format with two "%s" and the two texts for it.
  using Printer = std::function<void(const char* format, const char* macro, const char* folder)>;

  // The process-wide instance, made on first use and kept until exit.
  static PredefineDir* GetInstance();

  // An unresolved table with an empty root that asks the system.
  PredefineDir();
  // The same, asking `provider`.
  explicit PredefineDir(std::shared_ptr<IFolderProvider> provider);

  // Sets the "%selfRoot%" folder (replacing an earlier one) and resolves
  // the table.
  void Init(const std::string& root);
  // Fills the table once; a failed resolution is tried again on the next
  // expansion.
  void Resolve();
  // Reads the user folders again (the active session's user may have
  // changed). False, with nothing changed, when no session is active or its
  // user's folders cannot be learned.
  bool RefreshUserDirs();

  // "%selfRoot%" anywhere in the path: the root followed by the text after
  // the macro, or the path unchanged when no root is set. Otherwise
  // ExpandMacro. The text before a macro is dropped and only one macro is
  // replaced.
  std::string ExpandPath(const std::string& path);
  // The first table macro, in table order, that occurs in the path: its
  // folder followed by the text after the macro. The path unchanged when no
  // macro occurs, when that macro's folder is empty or when the table
  // cannot be resolved.
  std::string ExpandMacro(const std::string& path);

  // Prints "[PredefineDir] %s --> %s" for "%selfRoot%" and then for each
  // table macro with its folder, without resolving first.
  void Dump(const Printer& printer);
  // (folder, macro) for each table macro, in table order.
  std::vector<std::pair<std::string, std::string>> GetMacroList();

 private:
  static constexpr size_t kMacroCount = 12;

  bool ResolveLocked();
  bool ResolveMachineDirs();
  void ResolveUserDirs(const UserFolders& user);

  const std::shared_ptr<IFolderProvider> provider_;
  // Guards the fields below: the shared instance is resolved and refreshed
  // while other threads expand paths.
  std::mutex mutex_;
  std::array<std::string, kMacroCount> folders_;
  bool resolved_ = false;
  std::string self_root_;
};
