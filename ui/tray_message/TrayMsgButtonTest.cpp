#include "tray_message/TrayMsgButton.h"

#include <gtest/gtest.h>

#include "korva_ui.pb.h"

namespace {

TEST(TrayMsgButtonTest, DefaultRecordIsEmpty) {
  const TrayMsgButton button;
  EXPECT_EQ(button.textZh, "");
  EXPECT_EQ(button.textEn, "");
  EXPECT_EQ(button.textEs, "");
  EXPECT_EQ(button.styleSheet, "");
  EXPECT_FALSE(button.showCountdown);
  EXPECT_EQ(button.buttonType, 0);

  const TrayMsgButton from_empty{KorvaUIPB::ModuleAlertButtonMsg()};
  EXPECT_EQ(from_empty.textEn, "");
  EXPECT_FALSE(from_empty.showCountdown);
  EXPECT_EQ(from_empty.buttonType, 0);
}

TEST(TrayMsgButtonTest, CopiesEveryFieldByteForByte) {
  KorvaUIPB::ModuleAlertButtonMsg msg;
  msg.set_textzh("\xE7\xA1\xAE\xE5\xAE\x9A");  // "确定"
  msg.set_texten("OK ");
  msg.set_textes("Aceptar \xC3\xB1");
  msg.set_stylesheet(":/qss/alert_button.qss");
  msg.set_showcountdown(true);
  msg.set_buttontype(-7);

  const TrayMsgButton button(msg);
  EXPECT_EQ(button.textZh, msg.textzh());
  EXPECT_EQ(button.textEn, "OK ");
  EXPECT_EQ(button.textEs, "Aceptar \xC3\xB1");
  EXPECT_EQ(button.styleSheet, ":/qss/alert_button.qss");
  EXPECT_TRUE(button.showCountdown);
  EXPECT_EQ(button.buttonType, -7);

  const TrayMsgButton copy = button;
  EXPECT_EQ(copy.textZh, button.textZh);
  EXPECT_EQ(copy.buttonType, -7);
}

}  // namespace
