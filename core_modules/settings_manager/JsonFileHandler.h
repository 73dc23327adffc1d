// One owner's settings file: a JSON document whose root is an object, read
// whole, changed at one key path and written whole.
//
// A handler serves one command: Init, then one query or change. Changes
// are written to a temporary file that replaces the old one, so a crash
// leaves the old document or the new one. Nothing that may hold settings is
// deleted: a file that does not parse, or whose root is not an object, is
// kept as "<file>.corrupt"; a file that exists but cannot be read is left
// alone and the command fails.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file/FileUtils.h"

namespace korva {

class JsonFileHandler {
 public:
  explicit JsonFileHandler(std::string file_path) : file_path_(std::move(file_path)) {}

  // Loads the file, creating its folder and an empty file when missing.
  // False when the file cannot be read, does not parse or cannot be made.
  bool Init();

  // The value's JSON text (a string comes in double quotes, an object or
  // array indented over several lines); empty when there is none.
  std::string QuerySetting(const std::vector<std::string>& keys);
  // Replaces the value at `keys` (or appends it to the array there) and
  // writes the file. `value` is JSON text, or with `is_string` a plain text
  // (one enclosing pair of double quotes is dropped). False, with nothing
  // written, for a value that is not JSON, a path through a value that is
  // not an object, an append to a value that is not an array, or a failed
  // write.
  bool SetSetting(const std::vector<std::string>& keys, const std::string& value,
                  bool is_string, bool append);
  // Removes the value at `keys`; of a non-empty array only the element at
  // `index`, or the last one when `index` is out of range. False when there
  // is nothing to remove or the write failed.
  bool DeleteSetting(const std::vector<std::string>& keys, int32_t index);

  // `value` as the JSON text of a string.
  static std::string FormatValue(const std::string& value);

 private:
  bool LoadFromFile();
  bool SaveToFile();
  // Moves the file aside to "<file>.corrupt", replacing an older one.
  void SetAside();

  std::string file_path_;
  Json::Value root_;
  FileUtils file_utils_;
};

}  // namespace korva
