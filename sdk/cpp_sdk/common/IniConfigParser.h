// Reads, queries and rewrites the small INI files of the install folder's
// etc folder ("config.ini", "netconfig.ini").
//
// Every public operation reads and parses its file again, so a change made
// by another process is seen at the next call; all of them, across every
// parser of the process, run one at a time under one process-wide mutex.
// A rewrite keeps the order of sections and keys of the file read; blank
// lines and comment lines after the last item are not kept. A leading UTF-8
// byte-order mark is skipped (none is written back), and one trailing CR is
// taken off each line read; lines are written with LF.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct IniItem {
  std::vector<std::string> comments;  // whole comment lines before the key line
  std::string key;                    // trimmed
  std::string value;                  // trimmed
  std::string comment;                // from the first ";" after "=", or empty
};

// Items by key, in the order they were read or added.
class IniItemMap {
 public:
  IniItem* Find(const std::string& key);
  // Replaces the item of the same key in place, or appends it.
  void Put(IniItem item);
  bool Erase(const std::string& key);
  const std::vector<IniItem>& items() const { return items_; }

 private:
  std::vector<IniItem> items_;
};

struct IniSection {
  std::vector<std::string> comments;  // whole comment lines before the header
  std::string name;                   // between "[" and the first "]", as written
  std::string comment;                // from the first ";" after "]", or empty
  IniItemMap items;
};

class IniConfigParser {
 public:
  // The item's value; false with `error` when the file, section or key
  // is missing or the file does not parse.
  bool GetValue(const std::string& path, const std::string& section, const std::string& key,
                std::string& value, std::string& error);
  // Sets (or adds, with its section) the item and rewrites the file; false
  // with `error` when the file does not load or the write fails.
  bool SetValue(const std::string& path, const std::string& section, const std::string& key,
                const std::string& value, std::string& error);
  // Removes the item when it exists and rewrites the file; false with
  // `error` when the file does not load or the write fails.
  bool DeleteItem(const std::string& path, const std::string& section, const std::string& key,
                  std::string& error);
  bool GetSectionValues(const std::string& path, const std::string& section, IniItemMap& items,
                        std::string& error);

  // The steps of the operations above; they take no lock. A missing file
  // loads as an empty one (with "Check file failed." in `error`).
  bool LoadFromFile(const std::string& path, std::string& error);
  // What the write gave; true without writing when there is nothing to write.
  bool WriteToFile(const std::string& path);

 private:
  bool Parse(std::istream& in, std::string& error);
  bool HandleSectionLine(const std::string& line, std::vector<std::string>& comments,
                         std::string& current, std::string& error);
  bool ParseKeyValue(const std::string& line, std::vector<std::string>& comments, IniItem& item,
                     std::string& error);
  IniSection* FindSection(const std::string& name);
  bool WriteBack(const std::string& path, std::string& error);

  std::vector<IniSection> sections_;  // in the order read or added
};
