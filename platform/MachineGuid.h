// The stand-in for the machine GUID that Windows keeps in its registry
// (HKLM\SOFTWARE\Microsoft\Cryptography, "MachineGuid"): the machine id of
// /etc/machine-id, read under the system root (RuntimeFolders::SystemRoot)
// so that tests can use fixture trees.
#pragma once

#include <string>

class MachineGuid {
 public:
  // The file's first line without surrounding blanks; empty when the file
  // cannot be read.
  static std::string Read();
};
