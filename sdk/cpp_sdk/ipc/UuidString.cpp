#include "ipc/UuidString.h"

#include <uuid/uuid.h>

std::string GenerateUuidString() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];  // 36 characters and the terminator
  uuid_unparse_lower(uuid, text);
  return std::string(text, 36);
}
