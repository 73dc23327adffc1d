// The About window as the tray opens and feeds it.
#include "KorvaUIAboutWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <memory>

#include "KorvaTitleBar.h"
#include "KorvaUITray.h"
#include "support/QtTestApp.h"
#include "support/RecordingHostCallback.h"
#include "support/TestInstallation.h"
#include "ui_utils/LanguageUtil.h"

namespace {

constexpr const char* kModule = "korva_ui";

QList<KorvaUIAboutWindow*> AboutWindows() {
  QList<KorvaUIAboutWindow*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* about = qobject_cast<KorvaUIAboutWindow*>(widget)) found << about;
  }
  return found;
}

// The fact rows as (name, value) texts, top to bottom.
QList<QPair<QString, QString>> Rows(KorvaUIAboutWindow* window) {
  auto* form = window->findChild<QFormLayout*>("formLayout");
  QList<QPair<QString, QString>> rows;
  for (int row = 0; row < form->rowCount(); ++row) {
    auto* name = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
    auto* value = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
    rows.append({name->text(), value->text()});
  }
  return rows;
}

class KorvaUIAboutWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    LanguageUtil::LoadLanguage("en_US");
    qApp->setProperty("KORVA_APP_TITLE", QString());
    tray_ = std::make_unique<KorvaUITray>();
    tray_->InitMenu();
    tray_->SetModuleCallback(korva::KoObjectPtr<korva::IKoModuleCallback>(&host_), kModule);
  }
  void TearDown() override {
    tray_.reset();
    qDeleteAll(AboutWindows());
  }

  size_t Queries() const {
    size_t count = 0;
    for (const auto& event : host_.Events()) {
      EXPECT_EQ(event.msg_id, "KORVA_UI_EVENT_QUERY_MODULE_ABOUT");
      EXPECT_EQ(event.target, kModule);
      EXPECT_TRUE(event.uuid.empty());
      ++count;
    }
    return count;
  }

  RecordingHostCallback host_;
  std::unique_ptr<KorvaUITray> tray_;
};

TEST_F(KorvaUIAboutWindowTest, SecondAboutReactivatesTheSameWindowAndQueriesAgain) {
  tray_->ActiveAbout();
  ASSERT_EQ(AboutWindows().size(), 1);
  KorvaUIAboutWindow* window = AboutWindows()[0];
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Queries(), 1u);
  EXPECT_EQ(window->findChild<QLabel*>("iconTitleLabel")->text(), "Tavix Razerera");
  EXPECT_EQ(window->findChild<KorvaTitleBar*>("korvaTitleBar")->Title(), "About");

  tray_->ActiveAbout();
  EXPECT_EQ(AboutWindows().size(), 1);
  EXPECT_EQ(Queries(), 2u);
}

TEST_F(KorvaUIAboutWindowTest, AnswersFillTheRows) {
  tray_->ActiveAbout();
  KorvaUIAboutWindow* window = AboutWindows()[0];
  emit tray_->OnReceiveAboutInfo({"core", "net"}, {{"core", {"Core", "1.0"}}, {"net", {"Net", "2.0"}}});
  EXPECT_EQ(Rows(window), (QList<QPair<QString, QString>>{{"Core", "1.0"}, {"Net", "2.0"}}));
  // Answered again: the later texts; missing from the map: two empty labels.
  emit tray_->OnReceiveAboutInfo({"core", "ghost"}, {{"core", {"Core", "1.1"}}});
  EXPECT_EQ(Rows(window),
            (QList<QPair<QString, QString>>{{"Core", "1.1"}, {"Net", "2.0"}, {"", ""}}));
  auto* form = window->findChild<QFormLayout*>("formLayout");
  EXPECT_EQ(form->itemAt(0, QFormLayout::FieldRole)->widget()->width(), 299);
  EXPECT_EQ(window->width(), 610);
  EXPECT_EQ(window->findChild<QWidget*>("contentWidget")->width(), 608);
}

TEST_F(KorvaUIAboutWindowTest, TitleBarCloseHidesAndAboutBringsItBackWithItsRows) {
  tray_->ActiveAbout();
  QPointer<KorvaUIAboutWindow> window = AboutWindows()[0];
  emit tray_->OnReceiveAboutInfo({"core"}, {{"core", {"Core", "1.0"}}});
  emit window->findChild<KorvaTitleBar*>("korvaTitleBar")->CloseBtnClick();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(window.isNull());
  EXPECT_FALSE(window->isVisible());

  tray_->ActiveAbout();
  EXPECT_EQ(AboutWindows().size(), 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Rows(window), (QList<QPair<QString, QString>>{{"Core", "1.0"}}));
  EXPECT_EQ(Queries(), 2u);
}

TEST_F(KorvaUIAboutWindowTest, AnswersWithoutAWindowAreDropped) {
  emit tray_->OnReceiveAboutInfo({"core"}, {{"core", {"Core", "1.0"}}});
  EXPECT_TRUE(AboutWindows().isEmpty());
}

TEST_F(KorvaUIAboutWindowTest, LanguageChangeRetranslatesAndQueriesAgain) {
  tray_->ActiveAbout();
  KorvaUIAboutWindow* window = AboutWindows()[0];
  LanguageUtil::LoadLanguage("es_ES");
  QCoreApplication::processEvents();
  EXPECT_EQ(window->findChild<KorvaTitleBar*>("korvaTitleBar")->Title(), "Acerca de");
  EXPECT_EQ(window->windowTitle(), "Acerca de");
  EXPECT_EQ(Queries(), 2u);
  LanguageUtil::LoadLanguage("en_US");
}

TEST(KorvaUIAboutWindowTitleTest, AppTitleIsElidedToTwoLines) {
  EnsureQtApp();
  qApp->setProperty("KORVA_APP_TITLE", QString("Acme Guard"));
  {
    KorvaUIAboutWindow window;
    window.show();
    EXPECT_EQ(window.findChild<QLabel*>("iconTitleLabel")->text(), "Acme Guard");
  }
  qApp->setProperty("KORVA_APP_TITLE", QString("Endpoint Guard ").repeated(30));
  KorvaUIAboutWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString shown = window.findChild<QLabel*>("iconTitleLabel")->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  qApp->setProperty("KORVA_APP_TITLE", QString());
}

// Each case decides the deployment once for its process, as the product
// does.
TEST(KorvaUIAboutWindowDeploymentTest, PrivateDeploymentHidesTheCopyrightLine) {
  TestInstallation installation(/*cloud=*/false);
  EnsureQtApp();
  LanguageUtil::LoadLanguage("en_US");
  KorvaUIAboutWindow window;
  window.show();
  auto* copyright = window.findChild<QLabel*>("copyrightLabel");
  EXPECT_FALSE(copyright->isVisible());
  LanguageUtil::LoadLanguage("es_ES");
  QCoreApplication::processEvents();
  EXPECT_FALSE(copyright->isVisible());
  LanguageUtil::LoadLanguage("en_US");
}

TEST(KorvaUIAboutWindowDeploymentTest, CloudDeploymentShowsTheCopyrightLine) {
  TestInstallation installation(/*cloud=*/true);
  EnsureQtApp();
  struct Case {
    const char* language;
    const char* line;
  };
  KorvaUIAboutWindow window;
  window.show();
  auto* copyright = window.findChild<QLabel*>("copyrightLabel");
  for (const Case& c : {Case{"en_US", "Copyright © 2026 Korva. All rights reserved."},
                        Case{"es_ES", "Copyright © 2026 Korva. Todos los derechos reservados."},
                        Case{"zh_CN", "版权所有 © 2026 Korva。保留所有权利。"}}) {
    LanguageUtil::LoadLanguage(c.language);
    QCoreApplication::processEvents();
    EXPECT_TRUE(copyright->isVisible());
    EXPECT_EQ(copyright->text(), QString::fromUtf8(c.line));
  }
  LanguageUtil::LoadLanguage("en_US");
}

}  // namespace
