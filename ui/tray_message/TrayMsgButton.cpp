#include "TrayMsgButton.h"

#include "korva_ui.pb.h"

TrayMsgButton::TrayMsgButton(const KorvaUIPB::ModuleAlertButtonMsg& msg)
    : textZh(msg.textzh()),
      textEn(msg.texten()),
      textEs(msg.textes()),
      styleSheet(msg.stylesheet()),
      showCountdown(msg.showcountdown()),
      buttonType(msg.buttontype()) {}
