#include "platform/MachineGuid.h"

#include <fstream>

#include "platform/RuntimeFolders.h"

std::string MachineGuid::Read() {
  std::ifstream in(RuntimeFolders::SystemRoot() + "/etc/machine-id");
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  const char* blanks = " \t\r\n";
  const size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}
