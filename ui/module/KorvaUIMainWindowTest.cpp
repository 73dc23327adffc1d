// The main window's tables, offscreen, with plain widgets as pages and
// panels. Signals the dispatch emits are emitted here on the GUI thread, so
// they are delivered at once.
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

#include "log/LogUtils.h"
#include "module/KorvaUIMainWindow.h"
#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/TempDir.h"
#include "ui_utils/LanguageChangeSignalSender.h"

namespace {

class KorvaUIMainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    qApp->setProperty("KORVA_APP_TITLE", QString());
    window_ = std::make_unique<KorvaUIMainWindow>();
  }

  template <typename T>
  T* Find(const QString& name) const {
    return window_->findChild<T*>(name);
  }
  QStackedWidget* Stack() const { return Find<QStackedWidget>("featureWidget"); }
  QToolButton* SettingsButton() const { return Find<QToolButton>("settingCenterBtn"); }
  QWidget* AddPage(const std::string& id, const std::string& folder = "/plugins") {
    auto* page = new QWidget;
    page->setObjectName(QString::fromStdString(id) + "_page");
    window_->AddWidget(page, id, folder);
    return page;
  }

  LogCapture logs_;
  std::unique_ptr<KorvaUIMainWindow> window_;
};

TEST_F(KorvaUIMainWindowTest, TheFirstPageChecksTheSettingsButtonAndLaterPagesChangeNothing) {
  EXPECT_EQ(Stack()->currentWidget()->objectName(), "setting_center_page");
  EXPECT_FALSE(SettingsButton()->isChecked());
  AddPage("page_a");
  EXPECT_TRUE(SettingsButton()->isChecked());
  EXPECT_EQ(Stack()->currentWidget()->objectName(), "setting_center_page");
  AddPage("page_b");
  EXPECT_TRUE(SettingsButton()->isChecked());
  EXPECT_EQ(Stack()->currentWidget()->objectName(), "setting_center_page");

  auto* button = Find<QToolButton>("page_b");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "page_b");
  EXPECT_EQ(button->size(), QSize(116, 113));
  EXPECT_EQ(button->iconSize(), QSize(28, 28));
  EXPECT_TRUE(button->isCheckable());
  EXPECT_TRUE(button->styleSheet().contains("#0067D1"));
  button->click();
  EXPECT_TRUE(button->isChecked());
  EXPECT_FALSE(SettingsButton()->isChecked());
  EXPECT_EQ(Stack()->currentWidget()->objectName(), "page_b_page");
  SettingsButton()->click();
  EXPECT_EQ(Stack()->currentWidget()->objectName(), "setting_center_page");
}

TEST_F(KorvaUIMainWindowTest, SwitchToTargetShowsTheFirstIdInByteOrderThatContainsTheText) {
  const struct {
    const char* target;
    const char* shown;
  } kCases[] = {
      {"net", "b_network_page"},   // "b_network" and "c_network" both contain it
      {"", "a_firewall_page"},     // an empty text is contained in every id
      {"c_net", "c_network_page"},
      {"missing", "c_network_page"},  // no match: nothing changes
  };
  AddPage("c_network");
  AddPage("b_network");
  AddPage("a_firewall");
  for (const auto& c : kCases) {
    emit window_->SwitchToTargetSignal(c.target);
    EXPECT_EQ(Stack()->currentWidget()->objectName(), c.shown) << c.target;
  }
}

TEST_F(KorvaUIMainWindowTest, SwitchToTargetWithoutPagesOnlyBringsTheWindowUp) {
  bool activated = false;
  QObject::connect(window_.get(), &FramelessWidget::WindowActive, [&] { activated = true; });
  emit window_->SwitchToTargetSignal("anything");
  EXPECT_TRUE(activated);
  EXPECT_EQ(Stack()->currentWidget()->objectName(), "setting_center_page");
}

TEST_F(KorvaUIMainWindowTest, SetWidgetInfoNamesTheButtonAndLoadsItsIconFromThePluginFolder) {
  TempDir folder;
  QPixmap icon(28, 28);
  icon.fill(Qt::red);
  ASSERT_TRUE(icon.save(QString::fromStdString(folder.path() + "/icon.png")));
  AddPage("page_a", folder.path());
  AddPage("page_b", folder.path());
  auto* a = Find<QToolButton>("page_a");
  auto* b = Find<QToolButton>("page_b");

  emit window_->OnSetWidgetInfo("page_a", "Firewall", "icon.png");
  EXPECT_EQ(a->text(), "Firewall");
  EXPECT_FALSE(a->icon().isNull());
  EXPECT_EQ(a->icon().pixmap(28, 28).toImage().pixelColor(14, 14), QColor(Qt::red));
  EXPECT_TRUE(logs_.Has(KORVA_LOG_INFO, "[KorvaUIMainWindow] SetWidgetInfo"));

  emit window_->OnSetWidgetInfo("page_b", "Network", "");  // only the text changes
  EXPECT_EQ(b->text(), "Network");
  EXPECT_TRUE(b->icon().isNull());

  logs_.Clear();
  emit window_->OnSetWidgetInfo("page_c", "Nobody", "icon.png");  // ignored, no log
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(KorvaUIMainWindowTest, ASecondPageWithTheSameIdReplacesTheEntry) {
  AddPage("page_a");
  QWidget* second = AddPage("page_a");
  emit window_->OnSetWidgetInfo("page_a", "Second", "");
  QList<QToolButton*> buttons = window_->findChildren<QToolButton*>("page_a");
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0]->text(), "page_a");
  EXPECT_EQ(buttons[1]->text(), "Second");
  emit window_->SwitchToTargetSignal("page_a");
  EXPECT_EQ(Stack()->currentWidget(), second);
}

TEST_F(KorvaUIMainWindowTest, SettingsPanelsFollowTheLanguageChoiceInTheOrderAdded) {
  auto* layout = Find<QWidget>("settingsScrollAreaWidget")->layout();
  ASSERT_NE(layout, nullptr);
  QWidget* panels[3];
  for (int i = 0; i < 3; ++i) {
    panels[i] = new QWidget;
    panels[i]->resize(300, 40 + i);
    window_->AddSettingsWidget(panels[i], "settings_" + std::to_string(i));
  }
  EXPECT_EQ(layout->itemAt(0)->widget()->objectName(), "languageWidget");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layout->itemAt(i + 1)->widget(), panels[i]);
  EXPECT_NE(layout->itemAt(4)->spacerItem(), nullptr);  // the closing spacer
  EXPECT_EQ(layout->count(), 5);
  EXPECT_TRUE(logs_.Has(KORVA_LOG_INFO,
                        "KorvaUI setMinimumSize for: settings_2, height(42), width(300)"));
}

TEST_F(KorvaUIMainWindowTest, TheApplicationTitleIsElidedToTwoLinesWithTheFullTitleAsToolTip) {
  auto* tab_label = Find<QLabel>("tab_logo_text_label");
  auto* label = Find<QLabel>("logo_text_label");
  const struct {
    QString title;
    QString window_title;
    bool elided;
  } kCases[] = {
      {"", "Tavix Razerera", false},
      {"Korva", "Korva", false},
      {QString("Korva Endpoint ").repeated(8), QString("Korva Endpoint ").repeated(8), true},
      {"Korva Agent", "Korva Agent", false},  // a title that fits clears the tool tip
  };
  for (const auto& c : kCases) {
    qApp->setProperty("KORVA_APP_TITLE", c.title);
    emit window_->AppTitleChanged();
    EXPECT_EQ(window_->windowTitle(), c.window_title);
    for (QLabel* l : {tab_label, label}) {
      if (c.elided) {
        EXPECT_EQ(l->toolTip(), c.title);
        EXPECT_NE(l->text(), c.title);
        EXPECT_TRUE(l->text().endsWith(QChar(0x2026))) << l->text().toStdString();
      } else {
        EXPECT_EQ(l->toolTip(), "");
        EXPECT_EQ(l->text(), c.title.isEmpty() ? "Tavix Razerera" : c.title);
      }
    }
  }
  EXPECT_TRUE(logs_.Has(KORVA_LOG_INFO, "[KorvaUIMainWindow] OnAppTitleChanged"));
}

TEST_F(KorvaUIMainWindowTest, StatusCodesOutsideTheKnownRangeAreLogged) {
  const struct {
    int status;
    bool logged;
  } kCases[] = {{0, false}, {11, false}, {12, true}, {15, true}, {-1, true}};
  for (const auto& c : kCases) {
    logs_.Clear();
    emit window_->OnConnectionStatusChange(c.status, "alice");
    EXPECT_EQ(logs_.Has(KORVA_LOG_ERROR, "Unknown event received: " + std::to_string(c.status)),
              c.logged)
        << c.status;
  }
}

TEST_F(KorvaUIMainWindowTest, CloseButtonAndCloseRequestHideAndTrimTheWorkingSet) {
  window_->show();
  Find<QWidget>("titleBtnWidget")->findChild<QPushButton*>("closeBtn")->click();
  EXPECT_FALSE(window_->isVisible());
  window_->show();
  EXPECT_FALSE(window_->close());  // refused: the window only hides
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(logs_.Count(KORVA_LOG_INFO, "Memory Control Successfully!"), 2u);
  EXPECT_TRUE(logs_.Has(KORVA_LOG_DEBUG, "KorvaUIMainWindow::close"));
}

TEST_F(KorvaUIMainWindowTest, TheWorkingSetIsTrimmedOnceAfterConstruction) {
  QTimer* trim = nullptr;
  for (QTimer* timer : window_->findChildren<QTimer*>()) {
    if (timer->interval() == 5000) trim = timer;
  }
  ASSERT_NE(trim, nullptr);
  ASSERT_TRUE(trim->isActive());
  QEventLoop loop;
  QObject::connect(trim, &QTimer::timeout, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  loop.exec();
  EXPECT_FALSE(trim->isActive());
  EXPECT_EQ(logs_.Count(KORVA_LOG_INFO, "Memory Control Successfully!"), 1u);
}

TEST_F(KorvaUIMainWindowTest, TheFormHasTheWindowsGeometryAndLanguageChoice) {
  window_->show();
  EXPECT_EQ(window_->size(), QSize(920, 600));
  EXPECT_EQ(Find<QWidget>("tab_widget")->width(), 140);
  EXPECT_EQ(Find<QLabel>("lanTitle")->text(), "语言选择");
  for (const char* name : {"zhButton", "enButton", "esButton"}) {
    auto* button = Find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(button->isVisible()) << name;
    EXPECT_EQ(button->isChecked(), std::string(name) == "zhButton") << name;
  }
  // The title bars have buttons of the same names: look in the button row.
  auto* row = Find<QWidget>("titleBtnWidget");
  for (const char* name : {"menuBtn", "minimizeBtn", "closeBtn"}) {
    auto* button = row->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(button->isVisible()) << name;
    EXPECT_EQ(button->size(), QSize(15, 15)) << name;
  }
  EXPECT_FALSE(Find<QWidget>("tabKorvaTitleBar")->isVisible());
  EXPECT_FALSE(Find<QWidget>("titleLogoWidget")->isVisible());
  window_->hide();
}

TEST_F(KorvaUIMainWindowTest, ALanguageChangeRetranslatesTheFormAndTellsTheOtherWidgets) {
  int notified = 0;
  QObject::connect(LanguageChangeSignalSender::GetInstance(),
                   &LanguageChangeSignalSender::LanguageChanged, window_.get(),
                   [&] { ++notified; });
  const struct {
    const char* catalogue;
    const char* language_title;
    const char* window_title;
  } kCases[] = {
      {":/en_US.qm", "Language", "Tavix Razerera"},
      {":/es_ES.qm", "Idioma", "Tavix Razerera"},
      {":/zh_CN.qm", "语言选择", "Tavix Razerera"},
  };
  for (const auto& c : kCases) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(c.catalogue)) << c.catalogue;
    notified = 0;
    QApplication::installTranslator(&translator);
    QCoreApplication::processEvents();  // the change is posted to the windows
    EXPECT_EQ(Find<QLabel>("lanTitle")->text(), c.language_title);
    EXPECT_EQ(window_->windowTitle(), QString::fromUtf8(c.window_title));
    // The labels keep the untranslated product title.
    EXPECT_EQ(Find<QLabel>("logo_text_label")->text(), "Tavix Razerera");
    EXPECT_EQ(notified, 1) << c.catalogue;
    QApplication::removeTranslator(&translator);
    QCoreApplication::processEvents();
  }
}

}  // namespace
