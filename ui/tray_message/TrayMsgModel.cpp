#include "tray_message/TrayMsgModel.h"

#include "korva_ui.pb.h"

TrayMsgModel::TrayMsgModel(const KorvaUIPB::ModuleAlertMsg& msg)
    : infoZh(msg.infozh()),
      infoEn(msg.infoen()),
      infoEs(msg.infoes()),
      countdown(msg.countdown()),
      iconType(msg.icontype()),
      msgType(msg.msgtype()) {
  for (const auto& button : msg.buttons()) buttons.emplace_back(button);
}

const std::string& TrayTextByLanguage(const std::string& zh, const std::string& en,
                                      const std::string& es, const std::string& code) {
  if (code == "zh_CN" && !zh.empty()) return zh;
  if (code == "es_ES" && !es.empty()) return es;
  return en;
}
