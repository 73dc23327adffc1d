// Reads every section of a policy document but `logging`: `modules`,
// `routing`, `service`, `ipc`, `product`, `processes` and `ui`.
//
// Each present section is read on its own. A section of the wrong shape, or
// with a value that does not convert, logs its error line and parsing goes
// on with the next section: `modules` and `processes` keep the entries before
// the failing one, `ui` keeps its record when only `settings` failed, and
// every other section keeps its defaults. Note the `ipc` defaults (48299,
// 5000) hold only for an absent or failed section: a present one yields 0
// for a missing key.
#pragma once

#include "framework/IPolicyParser.h"

namespace korva {

class PolicyParser : public IPolicyParser {
 public:
  FrameworkPolicy Parse(const char* text) override;
};

}  // namespace korva
