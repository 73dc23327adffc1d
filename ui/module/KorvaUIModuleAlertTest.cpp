// Alert events through the module library on a private X server: the box
// comes up from the event, its button's answer leaves through the host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "korva_ui.pb.h"
#include "support/ui_harness/UiHarness.h"

namespace {

QWidget* ShownAlert() { return UiHarness::TopLevel("TrayMessageBox"); }

TEST(KorvaUIModuleAlertTest, AlertEventShowsTheBoxAndItsButtonAnswers) {
  UiHarness ui;
  ASSERT_EQ(ui.Init("{}"), 0);
  ASSERT_TRUE(ui.Start());
  ui.InjectEvent("KORVA_UI_SHOW_ALERT_INFO_EVENT", "\xff\xff");
  KorvaUIPB::ModuleAlertMsg alert;
  alert.set_infoen("Scan finished");
  alert.set_msgtype(9);
  auto* button = alert.add_buttons();
  button->set_texten("Open");
  button->set_buttontype(4);
  button->set_stylesheet(":/qss/menu_action.qss");
  ui.InjectEvent("KORVA_UI_SHOW_ALERT_INFO_EVENT", alert.SerializeAsString());
  ASSERT_TRUE(ui.Settle());
  EXPECT_EQ(ui.CountLogs("[KorvaUIModule] parse alert event failed", 3), 1u);

  std::string text;
  ui.RunOnGuiThread([&] {
    QWidget* box = ShownAlert();
    ASSERT_NE(box, nullptr);
    text = box->findChild<QLabel*>("promptMsg")->text().toStdString();
    box->findChild<QWidget*>("btnWidget")->findChild<QPushButton*>()->click();
  });
  EXPECT_EQ(text, "Scan finished");
  ASSERT_TRUE(ui.host().WaitForEventsWhere([](const auto& events) {
    for (const auto& event : events) {
      if (event.msg_id == "KORVA_UI_ALERT_RESPONSE_EVENT") return true;
    }
    return false;
  }));
  for (const auto& event : ui.host().Events()) {
    if (event.msg_id != "KORVA_UI_ALERT_RESPONSE_EVENT") continue;
    EXPECT_EQ(event.target, "");
    KorvaUIPB::ModuleAlertRespMsg answer;
    ASSERT_TRUE(answer.ParseFromString(event.data));
    EXPECT_EQ(answer.buttontype(), 4);
    EXPECT_EQ(answer.msgtype(), 9);
  }
  bool gone = false;
  ui.RunOnGuiThread([&] { gone = ShownAlert() == nullptr; });
  EXPECT_TRUE(gone);
}

}  // namespace
