// Fuzz target of the JSON reader for text the agent did not write (policy
// and product documents, certificate-store properties, the port file, the
// hot-fix facts): any bytes parse or fail, never throw or crash, and a
// document that parses parses again once written.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json::Value root;
  std::string error;
  if (!JsonText::Parse(text, root, &error)) return 0;
  const std::string written = Json::writeString(Json::StreamWriterBuilder(), root);
  Json::Value again;
  if (!JsonText::Parse(written, again)) std::abort();
  return 0;
}
