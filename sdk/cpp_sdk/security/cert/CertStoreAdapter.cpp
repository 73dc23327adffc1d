#include "security/cert/CertStoreAdapter.h"

#include "security/cert/windows/WinCertStore.h"

namespace korva::sdk {

std::unique_ptr<CertStoreAdapter> CertStoreAdapter::Create() {
  return std::make_unique<WinCertStore>();
}

}  // namespace korva::sdk
