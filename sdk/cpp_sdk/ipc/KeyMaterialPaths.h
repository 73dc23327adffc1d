// The full paths of the three component files of the IPC key material (see
// CryptoUtils::GenKeyMaterial). The process roles build them from the IPC
// configuration folder and the constants FComponentPath, SFactorPath and
// TMaterialPath, and hand them to the IPC server, the IPC client and IpcCrt.
#pragma once

#include <string>

namespace korva {

struct KeyMaterialPaths {
  std::string firstComponent;
  std::string secondComponent;
  std::string thirdComponent;
};

}  // namespace korva
