#include "framework/SafeIdentifier.h"

namespace korva {

bool IsSafeIdentifier(std::string_view id) {
  constexpr std::string_view kRefused("./\\\0 \t\"", 7);
  return !id.empty() && id.find_first_of(kRefused) == std::string_view::npos;
}

}  // namespace korva
