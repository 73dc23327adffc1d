// The facts the installer leaves in the registry under HKEY_LOCAL_MACHINE:
// install folder, install time stamp and drive, uninstall entries, agent
// version. The install folder and the agent version are kept after their
// first successful read. The getters are meant for one thread (the user
// interface's); creation is thread-safe.
#pragma once

#include <map>
#include <string>

class InitialConfig {
 public:
  static InitialConfig* GetInstance();

  InitialConfig();

  virtual std::string GetInstallTimeStamp();
  // The stored "InstallDir", else the executable's folder (the program
  // root, /opt/korva when installed); kept once known.
  virtual std::string GetInstallDir();
  // Replaces the install folder; nothing is written to the registry.
  virtual void SetInstallDir(const std::string& dir);
  // The install folder's first character followed by ":\", or empty.
  virtual std::string GetInstallDrive();
  // Sets the entries "DisplayIcon" and "UninstallString" (empty when they
  // cannot be read); other entries stay.
  virtual void GetUninstallInfo(std::map<std::string, std::string>& info);
  virtual std::string GetAgentVersion();
  // Writes "Version"; on failure logs the code and keeps the old version.
  virtual bool SetAgentVersion(const std::string& version);

 private:
  std::string Read(const std::string& key, const std::string& name);

  std::string install_key_;
  std::string install_dir_;
  std::string agent_version_;
};
