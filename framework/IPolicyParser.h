// Turns the text of a policy document into a FrameworkPolicy.
#pragma once

#include "framework/FrameworkPolicy.h"

namespace korva {

class IPolicyParser {
 public:
  // Never fails: a document that cannot be read yields the defaults, and a
  // section that cannot be read keeps its defaults.
  virtual FrameworkPolicy Parse(const char* text) = 0;
  virtual ~IPolicyParser() = default;
};

}  // namespace korva
