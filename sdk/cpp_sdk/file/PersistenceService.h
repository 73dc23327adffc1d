// One text kept in one file (the IPC port store keeps its port this way).
//
// The file's path is the folder text followed directly by the file name, so
// one of the two carries the separator. Save replaces the file atomically:
// a Load running at the same time, in this process or another, reads the
// old text or the new one, never part of either. The file holds the text as
// it is, nothing else.
#pragma once

#include <string>

#include "file/FileUtils.h"

class FilePersistence {
 public:
  FilePersistence(std::string directory, std::string file_name);
  virtual ~FilePersistence() = default;

  // Creates the folder (every missing level) when it is missing and marks
  // the object ready. Always 0; a folder that could not be made shows as a
  // failed Save or Load.
  virtual int Init();
  // 0 saved; 1 not ready or not saved. A new file gets `mode` ("640" when
  // empty); an existing one keeps its mode.
  virtual int Save(const std::string& content, const std::string& mode);
  // 2 read (`content` replaced); 0 file missing, unreadable or empty; 1 not
  // ready (`content` untouched). The first argument is not used.
  virtual int Load(const std::string& unused, std::string& content);
  // Sets folder and file name; readiness stays as it is.
  virtual void SetPath(const std::string& directory, const std::string& file_name);

  bool GetCommand(std::string& content);
  bool StoreCommand(const std::string& content, const std::string& mode);

 private:
  std::string Path() const { return directory_ + file_name_; }

  FileUtils file_utils_;
  std::string directory_;
  std::string file_name_;
  bool ready_ = false;
};
