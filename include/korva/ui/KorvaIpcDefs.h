// Records the user interface exchanges with other modules as JSON text.
#pragma once

#include <cstdint>
#include <string>

// The log collector's answer to KORVA_UI_CMD_FILE_COLLECT: the file it
// wrote, and 0 or the code of what went wrong. JSON form:
// {"path": "<UTF-8 path>", "result": <integer>}.
struct FileCollectInfo {
  virtual ~FileCollectInfo() = default;

  // Fills the record from its JSON form; false (with an error line) on a
  // parse error or a value of the wrong kind, keeping what was read before.
  // A missing key reads as "" or 0.
  bool ParseFromJsonStr(const std::string& text);
  // The JSON form on one line.
  virtual std::string ToJsonStr() const;

  std::string path;
  int32_t result = 0;
};
