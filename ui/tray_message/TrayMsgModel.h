// One alert another module asked to show: its texts in three languages, its
// buttons in display order, the count-down in seconds (the box counts it
// down in place), the icon kind and the kind of alert that every answer
// echoes. Travels between threads as std::shared_ptr<TrayMsgModel>.
#pragma once

#include <QMetaType>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tray_message/TrayMsgButton.h"

namespace KorvaUIPB {
class ModuleAlertMsg;
}

struct TrayMsgModel {
  explicit TrayMsgModel(const KorvaUIPB::ModuleAlertMsg& msg);
  virtual ~TrayMsgModel() = default;

  std::string infoZh;
  std::string infoEn;
  std::string infoEs;
  int32_t countdown = 0;
  std::vector<TrayMsgButton> buttons;
  int32_t iconType = 0;
  int32_t msgType = 0;
};

Q_DECLARE_METATYPE(std::shared_ptr<TrayMsgModel>)

// The text of the language `code`: Chinese for "zh_CN" and Spanish for
// "es_ES" when they are not empty, English otherwise (also for no code).
const std::string& TrayTextByLanguage(const std::string& zh, const std::string& en,
                                      const std::string& es, const std::string& code);
