// A task folder of Windows Task Scheduler definitions, with one file for
// each case a reader of it has to handle. Definitions are stored as the
// Task Scheduler stores them: UTF-16LE with a byte-order mark.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/FileFixtures.h"

// `xml` as UTF-16LE bytes behind the byte-order mark FF FE.
inline std::string Utf16LeWithBom(std::u16string_view xml) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : xml) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

struct TaskFixtureFile {
  std::string path;     // below the task folder
  std::string bytes;
  std::string command;  // what the file contributes; empty for nothing
};

inline std::vector<TaskFixtureFile> TaskFixtureFiles() {
  return {
      // Two program actions: the first one's command, quotes and all.
      {"Updater", Utf16LeWithBom(uR"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo><URI>\Updater</URI></RegistrationInfo>
  <Actions Context="Author">
    <Exec>
      <Command>"C:\Program Files\Up\up.exe"</Command>
      <Arguments>/run</Arguments>
    </Exec>
    <Exec><Command>C:\Other\other.exe</Command></Exec>
  </Actions>
</Task>
)"),
       R"("C:\Program Files\Up\up.exe")"},
      // In a subfolder; the first action has no command, the second has.
      {"Vendor/Cleaner", Utf16LeWithBom(uR"(<?xml version="1.0" encoding="UTF-16"?>
<Task><Actions><Exec><Arguments>/x</Arguments></Exec>
<Exec><Command>%windir%\system32\cleanmgr.exe</Command></Exec></Actions></Task>
)"),
       R"(%windir%\system32\cleanmgr.exe)"},
      // Entities stay undecoded and blanks stay.
      {"Vendor/Deep/Tool", Utf16LeWithBom(uR"(<Task><Actions><Exec>
<Command>  C:\Tools\a&amp;b.exe </Command></Exec></Actions></Task>)"),
       R"(  C:\Tools\a&amp;b.exe )"},
      // Empty commands contribute nothing.
      {"EmptyCommands", Utf16LeWithBom(uR"(<Task><Actions>
<Exec><Command/></Exec><Exec><Command></Command></Exec></Actions></Task>)"),
       ""},
      // No program action.
      {"Handler", Utf16LeWithBom(uR"(<Task><Actions><ComHandler><ClassId>{0}</ClassId>
</ComHandler></Actions></Task>)"),
       ""},
      // Not well-formed: the task element is never closed.
      {"Broken", Utf16LeWithBom(uR"(<Task><Actions><Exec><Command>C:\broken.exe</Command>
</Exec></Actions>)"),
       ""},
      // 8-bit text read as UTF-16 does not parse.
      {"Narrow", R"(<Task><Actions><Exec><Command>C:\narrow.exe</Command></Exec></Actions></Task>)",
       ""},
      {"Empty", "", ""},
  };
}

// Writes TaskFixtureFiles below `folder`, making the folders it needs.
inline void WriteTaskFolderFixture(const std::string& folder) {
  for (const TaskFixtureFile& file : TaskFixtureFiles()) {
    const std::filesystem::path path = std::filesystem::path(folder) / file.path;
    std::filesystem::create_directories(path.parent_path());
    WriteFileBytes(path.string(), file.bytes);
  }
}
