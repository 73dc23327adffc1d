// Named constants shared across the SDK and its users.
//
// Relative paths are joined with the platform separator, each part with a
// separator in front ("/etc/FComponent"); a component puts its own root or
// configuration folder in front of them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "file/FileUtils.h"
#include "platform/RegistryTypes.h"

// Time and text. The log's stamp format is constant data, not a string
// object: lines logged during exit may need it after such objects are gone.
inline constexpr char TimeStampFormat[] = "%Y-%m-%d %H:%M:%S";
inline const std::string NotFoundText = "not found";
inline const std::string NpuIdLabel = "NPU ID";
inline const std::string NpuQueryCommand = "npu-smi info -m";
inline const std::string SeparatorText = "|";

// Filter patterns (ECMAScript grammar). Their use is in the path
// validation rules of the file layer.
inline const std::string PathFilterPattern = R"(\.\.(/|\\)|[&|]{1,2}|`|;|\$|!|<|>|\n)";
inline const std::string CommandFilterPattern = R"re([&|]{1,2}|`|;|\$|!|<|>|\n|[*?()"'#])re";

// Key material and IPC files.
inline const std::string FComponentEtcPath = FileUtils::JoinPath({"etc", "FComponent"}, false, true);
inline const std::string SFactorEtcPath =
    FileUtils::JoinPath({"etc", "engineConfig", "SFactor"}, false, true);
inline const std::string TMaterialEtcPath =
    FileUtils::JoinPath({"etc", "metaData", "TMaterial"}, false, true);
inline const std::string FComponentPath = FileUtils::JoinPath({"FComponent"}, false, true);
inline const std::string SFactorPath = FileUtils::JoinPath({"engineConfig", "SFactor"}, false, true);
inline const std::string TMaterialPath = FileUtils::JoinPath({"metaData", "TMaterial"}, false, true);
inline const std::string KeyManagerPath =
    FileUtils::JoinPath({"etc", "korva_sdk_key_manager"}, true, true);
inline const std::string ClientCertPath = FileUtils::JoinPath({"client.crt"}, false, true);
inline const std::string ServerCertPath = FileUtils::JoinPath({"server.crt"}, false, true);
inline const std::string ClientKeyPath = FileUtils::JoinPath({"client.key"}, false, true);
inline const std::string ClientIvPath = FileUtils::JoinPath({"client.iv"}, false, true);
inline const std::string RootSaltPath = FileUtils::JoinPath({"root.salt"}, false, true);
inline const std::string IpcPortConfPath = FileUtils::JoinPath({"ipcportconf.ini"}, false, true);

// Registry key paths (under HKEY_LOCAL_MACHINE; registry paths keep "\").
inline const std::string SqmClientKey = R"(SOFTWARE\Microsoft\SQMClient)";
inline const std::string CryptographyKey = R"(SOFTWARE\Microsoft\Cryptography)";
inline const std::string WindowsNtCurrentVersionKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";
inline const std::string CurrentVersionKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion)";
inline const std::string MachineIdKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\MachineId)";
inline const std::string RandomKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Random)";
inline const std::string RunKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)";
inline const std::string RunOnceKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce)";
inline const std::u16string UninstallKey = uR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\)";
inline const std::u16string UninstallWow64Key =
    uR"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\)";

// Further paths and prefixes.
inline const std::string TasksFolderSuffix = R"(:\Windows\System32\Tasks)";
inline const std::string LinkLocalPrefix = "169.254";
inline const std::string TmpfilesConfPath = "/etc/tmpfiles.d/delete.conf";

// Folder macros.
inline const std::string WinDirMacro = "%windir%";
inline const std::string LocalAppDataMacro = "%localappdata%";
inline const std::string ProgramFilesX86Macro = "%ProgramFiles(x86)%";
inline const std::string ProgramFilesMacro = "%ProgramFiles%";

// Operating-system kinds.
inline const std::string OsWindowsPc = "Windows PC";
inline const std::string OsWindowsServer = "Windows Server";
inline const std::string OsLinuxPc = "Linux PC";
inline const std::string OsLinuxServer = "Linux Server";
inline const std::string OsMacOs = "macOS";
inline const std::string OsQumaPc = "Quma PC";
inline const std::string OsQumaServer = "Quma Server";
inline const std::string OsFurtherFamily = "FreeBSD";

// POSIX permission texts.
inline constexpr const char* Perm640 = "640";
inline constexpr const char* Perm440 = "440";
inline constexpr const char* Perm750 = "750";
inline constexpr const char* Perm755 = "755";
inline constexpr const char* Perm644 = "644";
inline constexpr const char* Perm777 = "777";
inline constexpr const char* Perm550 = "550";
inline constexpr const char* Perm666 = "666";
inline constexpr const char* Perm600 = "600";
inline constexpr const char* Perm700 = "700";
inline constexpr const char* Perm500 = "500";
inline constexpr const char* Perm555 = "555";

// Registry roots by name.
inline const std::map<HKEY, std::string> RegistryRootNames = {
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_USERS, "HKEY_USERS"},
};

// Session-change events the service passes on: console connect, remote
// connect, logon, unlock.
inline const std::set<uint32_t> WatchedSessionEvents = {1, 5, 3, 5, 8};
