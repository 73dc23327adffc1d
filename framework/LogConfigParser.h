// Reads the `logging` section of a policy document and nothing else, for the
// log set-up that comes before everything else. A document that cannot be
// read yields the defaults without a log line.
#pragma once

#include "framework/IPolicyParser.h"

namespace korva {

class LogConfigParser : public IPolicyParser {
 public:
  FrameworkPolicy Parse(const char* text) override;
};

}  // namespace korva
