#include "base/SecureMemset.h"

namespace {

// One volatile store per byte: the compiler must perform every one of them,
// so a wipe right before a free or the end of a scope survives optimisation.
void VolatileZero(void* buffer, size_t count) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
  for (size_t i = 0; i < count; ++i) p[i] = 0;
}

}  // namespace

int SecureMemset(void* buffer, size_t /*buffer_size*/, int /*value*/, size_t count) {
  VolatileZero(buffer, count);
  return 1;
}

void* SecureZero(void* buffer, size_t count) {
  VolatileZero(buffer, count);
  return buffer;
}

void SecureWipe(std::string& secret) {
  if (!secret.empty()) SecureZero(secret.data(), secret.size());
  secret.clear();
}

void SecureWipe(std::vector<uint8_t>& secret) {
  if (!secret.empty()) SecureZero(secret.data(), secret.size());
  secret.clear();
}
