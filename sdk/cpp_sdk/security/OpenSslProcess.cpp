#include "security/OpenSslProcess.h"

#include <openssl/crypto.h>

namespace korva {

bool InitOpenSslForProcess() { return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1; }

}  // namespace korva
