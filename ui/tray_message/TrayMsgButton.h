// One button of a tray alert, as the alert pop-up reads it: captions in the
// three languages (the pop-up chooses), the sheet file, whether it carries
// the count-down, and the value reported when it is clicked.
#pragma once

#include <cstdint>
#include <string>

namespace KorvaUIPB {
class ModuleAlertButtonMsg;
}

struct TrayMsgButton {
  TrayMsgButton() = default;
  // Copies the message's six fields as they are.
  explicit TrayMsgButton(const KorvaUIPB::ModuleAlertButtonMsg& msg);

  std::string textZh;
  std::string textEn;
  std::string textEs;
  std::string styleSheet;
  bool showCountdown = false;
  int32_t buttonType = 0;
};
