// The alert queue and its boxes as real windows on a private X server: the
// order of the boxes, their ways of closing, the count-down, the answers,
// the texts by language and the place in the work area.
#include "tray_message/TrayMessageQueue.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "KorvaTitleBar.h"
#include "korva_ui.pb.h"
#include "support/QtTestApp.h"
#include "support/RecordingHostCallback.h"
#include "tray_message/TrayMessageBox.h"
#include "ui_utils/LanguageUtil.h"
#include "ui_utils/StyleUtils.h"

namespace {

constexpr int kWaitMs = 20000;

struct ButtonSpec {
  const char* en;
  int type;
  bool countdown = false;
  const char* zh = "";
};

KorvaUIPB::ModuleAlertMsg Alert(const std::string& en, std::vector<ButtonSpec> buttons = {},
                                int countdown = 0, int msgType = 0, int iconType = 1,
                                const std::string& zh = "") {
  KorvaUIPB::ModuleAlertMsg msg;
  msg.set_infoen(en);
  msg.set_infozh(zh);
  msg.set_infoes("");
  msg.set_countdown(countdown);
  msg.set_msgtype(msgType);
  msg.set_icontype(iconType);
  for (const ButtonSpec& spec : buttons) {
    auto* button = msg.add_buttons();
    button->set_texten(spec.en);
    button->set_textzh(spec.zh);
    button->set_buttontype(spec.type);
    button->set_showcountdown(spec.countdown);
    button->set_stylesheet(":/qss/menu_action.qss");
  }
  return msg;
}

// The box on screen, or null.
TrayMessageBox* ShownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<TrayMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

QString Message(QWidget* box) { return box->findChild<QLabel*>("promptMsg")->text(); }

QList<QPushButton*> Buttons(QWidget* box) {
  return box->findChild<QWidget*>("btnWidget")
      ->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
}

QString Title(QWidget* box) { return box->findChild<KorvaTitleBar*>("korvaTitleBar")->Title(); }

// Waits for a shown box whose message is `text`.
TrayMessageBox* WaitForBox(const QString& text) {
  TrayMessageBox* box = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] {
        box = ShownBox();
        return box != nullptr && Message(box) == text;
      },
      kWaitMs);
  return shown ? box : nullptr;
}

bool WaitForNoBox() {
  return QTest::qWaitFor([] { return ShownBox() == nullptr; }, kWaitMs);
}

void Tick(TrayMessageBox* box) { QMetaObject::invokeMethod(box, "Countdown"); }

class TrayMessageQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    SetStyleSheetReporter([this](const QString&, const QString& text) { reported << text; });
    queue.SetModuleCallback(korva::KoObjectPtr<korva::IKoModuleCallback>(&host), "korva_ui");
  }
  void TearDown() override {
    SetStyleSheetReporter({});
    for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
    LanguageUtil::LoadLanguage("zh_CN");
  }

  void Send(const KorvaUIPB::ModuleAlertMsg& msg) {
    emit queue.SendMsg(std::make_shared<TrayMsgModel>(msg));
  }

  // The answers posted so far, as (btnType, msgType).
  std::vector<std::pair<int, int>> Answers() const {
    std::vector<std::pair<int, int>> answers;
    for (const auto& event : host.Events()) {
      EXPECT_EQ(event.msg_id, "KORVA_UI_ALERT_RESPONSE_EVENT");
      EXPECT_EQ(event.target, "");
      KorvaUIPB::ModuleAlertRespMsg answer;
      EXPECT_TRUE(answer.ParseFromString(event.data));
      answers.emplace_back(answer.buttontype(), answer.msgtype());
    }
    return answers;
  }

  RecordingHostCallback host;
  TrayMessageQueue queue;
  QStringList reported;
};

TEST_F(TrayMessageQueueTest, AlertsAreShownOneAfterAnotherWhateverClosesThem) {
  Send(Alert("first", {{"OK", 1}}, 0, 5));
  Send(Alert("second", {{"OK", 1}}));
  Send(Alert("third"));
  Send(Alert("fourth", {}, 1));

  TrayMessageBox* box = WaitForBox("first");
  ASSERT_NE(box, nullptr);
  QTest::qWait(50);
  EXPECT_EQ(Message(ShownBox()), "first") << "the second waits while the first is shown";
  Buttons(box).first()->click();

  box = WaitForBox("second");
  ASSERT_NE(box, nullptr);
  emit box->findChild<KorvaTitleBar*>("korvaTitleBar")->CloseBtnClick();

  box = WaitForBox("third");
  ASSERT_NE(box, nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(box, &escape);

  // The fourth closes by its count-down of one second, on the real timer.
  ASSERT_NE(WaitForBox("fourth"), nullptr);
  EXPECT_TRUE(WaitForNoBox());
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{1, 5}}));
  EXPECT_TRUE(reported.isEmpty()) << reported.join(", ").toStdString();
}

TEST_F(TrayMessageQueueTest, CountdownLabelsTheButtonAndClosesWithoutAnswer) {
  Send(Alert("wait", {{"Ignore", 4, true}}, 3));
  TrayMessageBox* box = WaitForBox("wait");
  ASSERT_NE(box, nullptr);
  QPointer<TrayMessageBox> guard(box);
  QPushButton* ignore = Buttons(box).first();
  EXPECT_EQ(ignore->text(), "Ignore(3)");
  Tick(box);
  EXPECT_EQ(ignore->text(), "Ignore(2)");
  Tick(box);
  EXPECT_EQ(ignore->text(), "Ignore(1)");
  Tick(box);
  EXPECT_TRUE(WaitForNoBox());
  EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, kWaitMs)) << "deleted on close";
  EXPECT_TRUE(host.Events().empty());
}

TEST_F(TrayMessageQueueTest, PressedButtonAnswersOnceThenTheNextShows) {
  Send(Alert("choose", {{"Later", 3}, {"Now", 7}}, 0, 2));
  Send(Alert("next"));
  TrayMessageBox* box = WaitForBox("choose");
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(Buttons(box).size(), 2);
  EXPECT_EQ(Buttons(box)[1]->text(), "Now");
  Buttons(box)[1]->click();
  ASSERT_NE(WaitForBox("next"), nullptr);
  EXPECT_EQ(Answers(), (std::vector<std::pair<int, int>>{{7, 2}}));
}

TEST_F(TrayMessageQueueTest, TextsFallBackToEnglish) {
  // No language yet: English.
  Send(Alert("english", {{"Close", 1, false, "关闭"}}, 0, 0, 1, "中文"));
  TrayMessageBox* box = WaitForBox("english");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Buttons(box).first()->text(), "Close");
  box->close();

  emit queue.SetCurrentLanguage("zh_CN");
  Send(Alert("only english", {{"Close", 1}}, 0, 0, 1, ""));
  box = WaitForBox("only english");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Buttons(box).first()->text(), "Close");
  box->close();

  Send(Alert("english", {{"Close", 1, false, "关闭"}}, 0, 0, 1, "中文"));
  box = WaitForBox("中文");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Buttons(box).first()->text(), "关闭");
}

TEST_F(TrayMessageQueueTest, LanguageChangeSwitchesTitleTextAndTheLaterButtonOfAType) {
  emit queue.SetCurrentLanguage("zh_CN");
  Send(Alert("english", {{"First", 1, false, "第一"}, {"Second", 1, true, "第二"}}, 30, 0, 1,
             "中文"));
  TrayMessageBox* box = WaitForBox("中文");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Title(box), "Tavix Endpoint提醒");
  EXPECT_EQ(Buttons(box)[1]->text(), "第二(30)");

  emit queue.SetCurrentLanguage("en_US");
  QTest::qWait(0);
  EXPECT_EQ(Message(box), "中文") << "the code is used at the next language change";
  LanguageUtil::LoadLanguage("en_US");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Message(box) == "english"; }, kWaitMs));
  EXPECT_EQ(Title(box), "Tavix Razerera Reminder");
  EXPECT_EQ(box->windowTitle(), "Tavix Razerera Reminder");
  EXPECT_EQ(Buttons(box)[0]->text(), "第一") << "one button a type: the later one";
  EXPECT_EQ(Buttons(box)[1]->text(), "Second(30)");
}

TEST_F(TrayMessageQueueTest, IconByIconType) {
  const QImage info = QPixmap(":/img/info_icon.png").toImage();
  const QImage tips = QPixmap(":/img/tips.png").toImage();
  ASSERT_NE(info, tips);
  for (const auto& [iconType, expected] :
       std::vector<std::pair<int, QImage>>{{1, info}, {0, tips}, {2, tips}, {-1, tips}}) {
    Send(Alert("icon " + std::to_string(iconType), {}, 0, 0, iconType));
    TrayMessageBox* box = WaitForBox(QString("icon %1").arg(iconType));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<QLabel*>("promptIcon")->pixmap(Qt::ReturnByValue).toImage(), expected) << iconType;
    box->close();
  }
}

// The work area as the X server announces it (a panel at the top and the
// left); Qt follows the root window's property.
bool SetWorkArea(const QRect& area) {
  const QString value =
      QString("%1, %2, %3, %4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
  const int code = QProcess::execute(
      "xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", value});
  if (code != 0) return false;
  return QTest::qWaitFor(
      [&] { return QGuiApplication::primaryScreen()->availableGeometry() == area; }, kWaitMs);
}

TEST_F(TrayMessageQueueTest, BoxSitsInTheWorkAreasBottomRightCorner) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  for (const QRect& area : {screen, QRect(80, 40, screen.width() - 80, screen.height() - 100)}) {
    ASSERT_TRUE(SetWorkArea(area)) << "xprop or the work area";
    Send(Alert("A new version of the agent is ready. Restart now to finish the update?",
               {{"Later", 2}, {"Restart", 1}}, 0, 0, 1));
    TrayMessageBox* box =
        WaitForBox("A new version of the agent is ready. Restart now to finish the update?");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->frameGeometry().bottomRight(), area.bottomRight());
    if (area == screen) {
      QDir().mkpath(KORVA_SCREENSHOT_DIR);
      EXPECT_TRUE(box->grab().save(QString(KORVA_SCREENSHOT_DIR) + "/tray_message_box.png"));
    }
    box->close();
    ASSERT_TRUE(WaitForNoBox());
  }
  SetWorkArea(screen);
}

}  // namespace
