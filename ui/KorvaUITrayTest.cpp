// The tray's logic on the offscreen platform, where no tray host exists:
// icon, tool tip, menu and the messages it posts are kept all the same.
#include "KorvaUITray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "korva_ui.pb.h"
#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/RecordingHostCallback.h"
#include "ui_utils/LanguageUtil.h"
#include "ui_utils/WidgetUtil.h"

namespace {

constexpr const char* kModule = "korva_ui";

QImage Picture(const QIcon& icon) { return icon.pixmap(QSize(64, 64)).toImage(); }

bool HasIcon(const KorvaUITray& tray, const char* path) {
  return Picture(tray.icon()) == Picture(QIcon(path));
}

std::string Display(int value) {
  KorvaUIPB::SingleNetPanelDisplayMsg message;
  message.set_display(static_cast<KorvaUIPB::SingleNetPanelDisplay>(value));
  return message.SerializeAsString();
}

int DisplayOf(const std::string& data) {
  KorvaUIPB::SingleNetPanelDisplayMsg message;
  EXPECT_TRUE(message.ParseFromString(data));
  return message.display();
}

QStringList MenuTexts(KorvaUITray& tray) {
  QStringList texts;
  for (QAction* action : tray.contextMenu()->actions()) texts << action->text();
  return texts;
}

// A tray as the main window sets it up, with a recording host.
class KorvaUITrayTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    LanguageUtil::LoadLanguage("en_US");
    qApp->setProperty("KORVA_APP_TITLE", QString());
    tray_ = std::make_unique<KorvaUITray>();
    tray_->setIcon(QIcon(":/img/init.png"));
    tray_->InitMenu();
    tray_->SetModuleCallback(korva::KoObjectPtr<korva::IKoModuleCallback>(&host_), kModule);
  }
  void TearDown() override { tray_.reset(); }

  void Report(int value) { tray_->OnSingleNetDisplayChanged(Display(value)); }
  QAction* Action(int index) { return tray_->contextMenu()->actions().value(index); }

  RecordingHostCallback host_;
  std::unique_ptr<KorvaUITray> tray_;
};

TEST_F(KorvaUITrayTest, StatusIconAndToolTip) {
  EXPECT_TRUE(HasIcon(*tray_, ":/img/init.png"));
  EXPECT_TRUE(tray_->toolTip().isEmpty());

  emit tray_->SendTrayStatus(3);
  EXPECT_TRUE(HasIcon(*tray_, ":/img/online.png"));
  EXPECT_EQ(tray_->toolTip(), "Tavix Razerera\nStatus: Online");
  // 2 (connection failed) leaves icon and tool tip as they were.
  emit tray_->SendTrayStatus(2);
  EXPECT_TRUE(HasIcon(*tray_, ":/img/online.png"));
  EXPECT_EQ(tray_->toolTip(), "Tavix Razerera\nStatus: Online");
  emit tray_->SendTrayStatus(0);
  EXPECT_TRUE(HasIcon(*tray_, ":/img/offline.png"));
  EXPECT_EQ(tray_->toolTip(), "Tavix Razerera\nStatus: Offline");
  emit tray_->SendTrayStatus(1);
  EXPECT_TRUE(HasIcon(*tray_, ":/img/init.png"));
  EXPECT_EQ(tray_->toolTip(), "Tavix Razerera\nStatus: Offline");
}

TEST_F(KorvaUITrayTest, ToolTipTitleAndLanguage) {
  LanguageUtil::LoadLanguage("zh_CN");
  emit tray_->SendTrayStatus(3);
  EXPECT_EQ(tray_->toolTip(), QString::fromUtf8("Tavix Razerera\n在线状态：在线"));

  qApp->setProperty("KORVA_APP_TITLE", QString("Acme Guard"));
  tray_->RefreshAppTitle();
  EXPECT_EQ(tray_->toolTip(), QString::fromUtf8("Acme Guard\n在线状态：在线"));

  LanguageUtil::LoadLanguage("en_US");
  emit tray_->LanguageChanged();
  EXPECT_EQ(tray_->toolTip(), "Acme Guard\nStatus: Online");
  EXPECT_EQ(MenuTexts(*tray_), (QStringList{"Open main window", "About"}));

  LanguageUtil::LoadLanguage("es_ES");
  emit tray_->LanguageChanged();
  EXPECT_EQ(tray_->toolTip(), QString::fromUtf8("Acme Guard\nEstado: En línea"));
  EXPECT_EQ(MenuTexts(*tray_), (QStringList{"Abrir la ventana principal", "Acerca de"}));
}

TEST_F(KorvaUITrayTest, FloatingWindowReportsShowOneToggleAndTheResetWhileShown) {
  Report(1);
  QAction* toggle = Action(0);
  QPointer<QAction> first_reset = Action(1);
  EXPECT_EQ(MenuTexts(*tray_), (QStringList{"Hide Network Floating Window", "Reset floating window",
                                            "Open main window", "About"}));
  Report(2);
  EXPECT_TRUE(first_reset.isNull());
  EXPECT_EQ(Action(0), toggle);
  EXPECT_EQ(MenuTexts(*tray_),
            (QStringList{"Show Network Floating Window", "Open main window", "About"}));
  Report(1);
  EXPECT_EQ(Action(0), toggle);
  EXPECT_EQ(MenuTexts(*tray_), (QStringList{"Hide Network Floating Window", "Reset floating window",
                                            "Open main window", "About"}));
  Report(0);
  EXPECT_EQ(MenuTexts(*tray_), (QStringList{"Open main window", "About"}));
  Report(2);
  EXPECT_EQ(MenuTexts(*tray_),
            (QStringList{"Show Network Floating Window", "Open main window", "About"}));
}

TEST_F(KorvaUITrayTest, UnreadableReportChangesNothing) {
  Report(1);
  LogCapture log;
  tray_->OnSingleNetDisplayChanged("\xff\xff");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[KorvaUITray] OnSingleNetDisplaySynced parse failed"));
  EXPECT_EQ(tray_->contextMenu()->actions().size(), 4);
}

TEST_F(KorvaUITrayTest, ToggleAndResetPostTheFloatingWindowCommand) {
  Report(1);
  Action(0)->trigger();
  // The text waits for the owner's next report.
  EXPECT_EQ(Action(0)->text(), "Hide Network Floating Window");
  Action(1)->trigger();
  Report(2);
  Action(0)->trigger();
  // Reset without the shown flag (not reachable through the menu).
  QMetaObject::invokeMethod(tray_.get(), "SendSingleNetReposition");

  const std::vector<RecordingHostCallback::Posted> commands = host_.Commands();
  ASSERT_EQ(commands.size(), 3u);
  for (const auto& command : commands) {
    EXPECT_EQ(command.target, kModule);
    EXPECT_EQ(command.msg_id, "KORVA_UI_CMD_SINGLE_NET_DISPLAY_CHANGE");
  }
  EXPECT_EQ(DisplayOf(commands[0].data), 2);
  EXPECT_EQ(DisplayOf(commands[1].data), 3);
  EXPECT_EQ(DisplayOf(commands[2].data), 1);
}

TEST_F(KorvaUITrayTest, NoCallbackNoCommand) {
  KorvaUITray tray;
  tray.InitMenu();
  tray.OnSingleNetDisplayChanged(Display(1));
  LogCapture log;
  tray.contextMenu()->actions()[0]->trigger();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[KorvaUITray] unable to post command, callback is nullptr"))
      << log.Dump();
}

// Records the events of one type that reach it as an application filter.
class TypeRecorder : public QObject {
 public:
  explicit TypeRecorder(int type) : type_(type) {}
  int seen = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++seen;
    return false;
  }

 private:
  int type_;
};

TEST(KorvaUITrayTitleTest, TitleEventIsConsumedAndAnnounced) {
  EnsureQtApp();
  LanguageUtil::LoadLanguage("en_US");
  const int title_event = WidgetUtil::GetAppTitleChangeEventID();
  ASSERT_NE(title_event, 0);
  TypeRecorder earlier(title_event);
  qApp->installEventFilter(&earlier);
  RecordingHostCallback host;
  {
    KorvaUITray tray;
    tray.InitMenu();
    tray.SetModuleCallback(korva::KoObjectPtr<korva::IKoModuleCallback>(&host), kModule);
    qApp->setProperty("KORVA_APP_TITLE", QString("Acme Guard"));
    QCoreApplication::postEvent(qApp, new QEvent(static_cast<QEvent::Type>(title_event)));
    QCoreApplication::processEvents();
    EXPECT_EQ(earlier.seen, 0);
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].msg_id, "KORVA_UI_EVENT_APP_TITLE_CHANGED_MODULE");
    EXPECT_EQ(host.Events()[0].target, "");
    EXPECT_TRUE(host.Events()[0].data.empty());
    // Status 0 applies before the first status report.
    EXPECT_TRUE(HasIcon(tray, ":/img/offline.png"));
    EXPECT_EQ(tray.toolTip(), "Acme Guard\nStatus: Offline");
  }
  // Without the tray the event passes on.
  QCoreApplication::postEvent(qApp, new QEvent(static_cast<QEvent::Type>(title_event)));
  QCoreApplication::processEvents();
  EXPECT_EQ(earlier.seen, 1);
  qApp->removeEventFilter(&earlier);
  qApp->setProperty("KORVA_APP_TITLE", QString());
  EXPECT_EQ(host.references(), 0);
}

TEST_F(KorvaUITrayTest, TriggerActivatesTheMainWindowAndDoubleClickDoesNothing) {
  QSignalSpy activate(tray_.get(), &KorvaUITray::ActiveMainWindow);
  emit tray_->activated(QSystemTrayIcon::DoubleClick);
  emit tray_->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(activate.count(), 0);
  EXPECT_FALSE(tray_->contextMenu()->isVisible());
  emit tray_->activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(activate.count(), 1);
  Action(0)->trigger();  // "Open main window"
  EXPECT_EQ(activate.count(), 2);
  emit tray_->activated(QSystemTrayIcon::Context);
  EXPECT_TRUE(tray_->contextMenu()->isVisible());
  tray_->contextMenu()->close();
  EXPECT_EQ(activate.count(), 2);
}

TEST_F(KorvaUITrayTest, DestroyingTheTrayDeletesItsMenu) {
  QPointer<QMenu> menu = tray_->contextMenu();
  menu->close();
  EXPECT_FALSE(menu.isNull()) << "closing the menu keeps it";
  tray_.reset();
  EXPECT_TRUE(menu.isNull());
}

}  // namespace
