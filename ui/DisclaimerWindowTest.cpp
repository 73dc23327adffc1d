// The disclaimer window as the main window opens it, and its texts in each
// language.
#include "DisclaimerWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "KorvaTitleBar.h"
#include "module/KorvaUIMainWindow.h"
#include "support/QtTestApp.h"
#include "ui_utils/LanguageUtil.h"

namespace {

constexpr const char* kParagraph = "<p><span style=\" font-size:14px; color:#191919;\">";

QList<DisclaimerWindow*> DisclaimerWindows() {
  QList<DisclaimerWindow*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<DisclaimerWindow*>(widget)) found << window;
  }
  return found;
}

void Show(KorvaUIMainWindow& main_window) {
  ASSERT_TRUE(QMetaObject::invokeMethod(&main_window, "ShowDisclaimerWindow"));
}

void Retranslate(const char* code) {
  LanguageUtil::LoadLanguage(code);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

void SaveScreenshot(QWidget* window, const QString& name) {
  QDir().mkpath(KORVA_SCREENSHOT_DIR);
  EXPECT_TRUE(window->grab().save(QString(KORVA_SCREENSHOT_DIR) + "/" + name, "PNG"));
}

class DisclaimerWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    Retranslate("zh_CN");
  }
  void TearDown() override {
    for (DisclaimerWindow* window : DisclaimerWindows()) delete window;
  }
};

TEST_F(DisclaimerWindowTest, ChosenTwiceGivesOneWindowClosedAndChosenAgainANewOne) {
  KorvaUIMainWindow main_window;
  Show(main_window);
  Show(main_window);
  ASSERT_EQ(DisclaimerWindows().size(), 1);
  QPointer<DisclaimerWindow> first = DisclaimerWindows()[0];
  EXPECT_TRUE(first->isVisible());
  auto* scroll = first->findChild<QScrollArea*>("scrollArea");
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());

  emit first->findChild<KorvaTitleBar*>("korvaTitleBar")->CloseBtnClick(false);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "closing deletes the window";
  Show(main_window);
  ASSERT_EQ(DisclaimerWindows().size(), 1);
  DisclaimerWindow* second = DisclaimerWindows()[0];
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(second->findChild<QScrollArea*>("scrollArea")->verticalScrollBar()->value(), 0);
}

TEST_F(DisclaimerWindowTest, FifteenParagraphsThatSwitchLanguageWhileOpen) {
  DisclaimerWindow window;
  window.show();
  auto* title = window.findChild<QLabel*>("titleLabel");
  auto* text = window.findChild<QLabel*>("label");
  auto* bar = window.findChild<KorvaTitleBar*>("korvaTitleBar");
  EXPECT_EQ(window.objectName(), "DisclaimerWindow");
  EXPECT_EQ(window.windowTitle(), "免责声明");
  EXPECT_EQ(bar->Title(), "免责声明");
  EXPECT_EQ(title->text(), "Tavix Endpoint免责声明");
  EXPECT_EQ(text->textFormat(), Qt::RichText);
  EXPECT_EQ(text->text().count(kParagraph), 15);
  EXPECT_TRUE(text->text().contains("欢迎使用Tavix Endpoint"));
  EXPECT_EQ(window.findChild<QScrollArea*>("scrollArea")->size(), QSize(800, 301));
  SaveScreenshot(&window, "disclaimer_zh_CN.png");

  const struct {
    const char* code;
    const char* window_title;
    const char* heading;
    const char* opening;
  } languages[] = {
      {"en_US", "Disclaimer", "Disclaimer of Tavix Razerera", "Welcome to Tavix Razerera."},
      {"es_ES", "Aviso legal", "Aviso legal de Tavix Razerera", "Bienvenido a Tavix Razerera."},
  };
  for (const auto& language : languages) {
    SCOPED_TRACE(language.code);
    Retranslate(language.code);
    EXPECT_EQ(window.windowTitle(), language.window_title);
    EXPECT_EQ(bar->Title(), language.window_title);
    EXPECT_EQ(title->text(), language.heading);
    EXPECT_EQ(text->text().count(kParagraph), 15);
    EXPECT_TRUE(text->text().contains(language.opening));
    EXPECT_FALSE(text->text().contains("欢迎"));
  }
  Retranslate("en_US");
  SaveScreenshot(&window, "disclaimer_en_US.png");
}

}  // namespace
