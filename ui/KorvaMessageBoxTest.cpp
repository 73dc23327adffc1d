#include "KorvaMessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "KorvaTitleBar.h"
#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/ScreenshotCompare.h"
#include "ui_utils/LanguageChangeSignalSender.h"
#include "ui_utils/LanguageUtil.h"

namespace {

QPushButton* Button(QWidget* box, const char* name) { return box->findChild<QPushButton*>(name); }

QString Title(QWidget* box) { return box->findChild<KorvaTitleBar*>("korvaTitleBar")->Title(); }

// Runs the box modally and does `action` once its loop runs; the box's
// result.
int ExecWith(KorvaMessageBox* box, const std::function<void(KorvaMessageBox*)>& action) {
  QPointer<KorvaMessageBox> guard(box);
  QTimer::singleShot(0, box, [box, action] { action(box); });
  const int result = box->exec();
  EXPECT_TRUE(guard.isNull()) << "the box deletes itself when it closes";
  return result;
}

KorvaMessageBox* Warning(int buttons) {
  return KorvaMessageBox::CreateWarning([] { return QString("Leave"); },
                                        [] { return QString("Leave the application?"); }, nullptr,
                                        buttons);
}

// Records the addresses handed to QDesktopServices::openUrl.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  OpenedUrls() { QDesktopServices::setUrlHandler("https", this, "Open"); }
  ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("https"); }
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls << url; }
};

TEST(KorvaMessageBoxTest, WarningWithCancelAndConfirm) {
  EnsureQtApp();
  KorvaMessageBox* box = Warning(KorvaMessageBox::CancelButton | KorvaMessageBox::ConfirmButton);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  QPushButton* cancel = Button(box, "cancelBtn");
  QPushButton* confirm = Button(box, "confirmBtn");
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_TRUE(confirm->isVisible());
  EXPECT_FALSE(Button(box, "knowBtn")->isVisible());
  EXPECT_LT(cancel->x(), confirm->x());
  QWidget* row = box->findChild<QWidget*>("btnWidget");
  EXPECT_EQ(confirm->geometry().right(), row->contentsRect().right()) << "right-aligned";
  EXPECT_EQ(box->width(), 562);
  EXPECT_EQ(Title(box), "Leave");
  EXPECT_EQ(box->findChild<QLabel*>("promptMsg")->text(), "Leave the application?");
  EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  box->close();
}

TEST(KorvaMessageBoxTest, ResultsOfButtonsCloseAndEscape) {
  EnsureQtApp();
  const int both = KorvaMessageBox::CancelButton | KorvaMessageBox::ConfirmButton;
  struct Case {
    const char* what;
    std::function<void(KorvaMessageBox*)> action;
    int result;
  };
  const Case cases[] = {
      {"confirm", [](KorvaMessageBox* b) { QTest::mouseClick(Button(b, "confirmBtn"), Qt::LeftButton); }, 1},
      {"cancel", [](KorvaMessageBox* b) { QTest::mouseClick(Button(b, "cancelBtn"), Qt::LeftButton); }, 0},
      {"title bar close",
       [](KorvaMessageBox* b) { emit b->findChild<KorvaTitleBar*>("korvaTitleBar")->CloseBtnClick(); }, 0},
      {"escape", [](KorvaMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExecWith(Warning(both), c.action), c.result);
  }
}

TEST(KorvaMessageBoxTest, ErrorWithOkOnly) {
  EnsureQtApp();
  KorvaMessageBox* box = KorvaMessageBox::CreateError([] { return QString("Logs"); },
                                                      [] { return QString("Collecting failed"); },
                                                      nullptr, KorvaMessageBox::KnowButton);
  EXPECT_EQ(ExecWith(box,
                     [](KorvaMessageBox* b) {
                       EXPECT_TRUE(Button(b, "knowBtn")->isVisible());
                       EXPECT_FALSE(Button(b, "cancelBtn")->isVisible());
                       EXPECT_FALSE(Button(b, "confirmBtn")->isVisible());
                       QTest::mouseClick(Button(b, "knowBtn"), Qt::LeftButton);
                     }),
            1);
}

TEST(KorvaMessageBoxTest, MaskWithoutButtonBitsShowsNoButton) {
  EnsureQtApp();
  for (int mask : {0, 0x1, 0x10 | 0x20}) {
    KorvaMessageBox* box = Warning(mask);
    box->show();
    for (const char* name : {"knowBtn", "cancelBtn", "confirmBtn"}) {
      EXPECT_FALSE(Button(box, name)->isVisible()) << mask << " " << name;
    }
    box->close();
  }
}

TEST(KorvaMessageBoxTest, ParentMakesItWindowModal) {
  EnsureQtApp();
  QWidget parent;
  KorvaMessageBox* box = KorvaMessageBox::CreateTips([] { return QString(); },
                                                     [] { return QString(); }, &parent, 0);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  delete box;
}

TEST(KorvaMessageBoxTest, LanguageChangeReevaluatesTextsWhileOpen) {
  EnsureQtApp();
  LanguageUtil::LoadLanguage("en_US");
  int evaluations = 0;
  KorvaMessageBox* box = KorvaMessageBox::CreateWarning(
      [] { return QCoreApplication::translate("KorvaMessageBox", "确认"); },
      [&evaluations] {
        ++evaluations;
        return QCoreApplication::translate("KorvaMessageBox", "取消");
      },
      nullptr, KorvaMessageBox::CancelButton | KorvaMessageBox::ConfirmButton);
  QPointer<KorvaMessageBox> guard(box);
  box->show();
  EXPECT_EQ(Button(box, "cancelBtn")->text(), "Cancel");
  EXPECT_EQ(Title(box), "Confirm");

  LanguageUtil::LoadLanguage("es_ES");
  emit LanguageChangeSignalSender::GetInstance()->LanguageChanged();
  EXPECT_EQ(evaluations, 2);
  EXPECT_EQ(Button(box, "cancelBtn")->text(), "Cancelar");
  EXPECT_EQ(Button(box, "confirmBtn")->text(), "Confirmar");
  EXPECT_EQ(Button(box, "knowBtn")->text(), "Aceptar");
  EXPECT_EQ(Title(box), "Confirmar");
  EXPECT_EQ(box->findChild<QLabel*>("promptMsg")->text(), "Cancelar");
  EXPECT_EQ(box->windowTitle(), "KorvaMessageBox");

  box->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }));
  // A closed box no longer listens.
  emit LanguageChangeSignalSender::GetInstance()->LanguageChanged();
  EXPECT_EQ(evaluations, 2);
  LanguageUtil::LoadLanguage("en_US");
}

TEST(KorvaMessageBoxTest, LinkInTheTextOpensThroughDesktopServices) {
  EnsureQtApp();
  OpenedUrls opened;
  KorvaMessageBox* box = KorvaMessageBox::CreateTips(
      [] { return QString("Help"); },
      [] { return QString("<a href=\"https://example.com/help\">https://example.com/help</a>"); },
      nullptr, KorvaMessageBox::KnowButton);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  QLabel* text = box->findChild<QLabel*>("promptMsg");
  QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, QPoint(10, text->height() / 2));
  ASSERT_EQ(opened.urls.size(), 1);
  EXPECT_EQ(opened.urls[0], QUrl("https://example.com/help"));
  box->close();
}

TEST(KorvaMessageBoxTest, EmptyTextFunctionGivesEmptyTextAndOneErrorLine) {
  EnsureQtApp();
  struct Case {
    KorvaMessageBox::TextFunction title;
    KorvaMessageBox::TextFunction text;
  };
  const KorvaMessageBox::TextFunction some = [] { return QString("some"); };
  for (const Case& c : {Case{nullptr, some}, Case{some, nullptr}}) {
    LogCapture log;
    KorvaMessageBox* box = KorvaMessageBox::CreateSuccess(c.title, c.text, nullptr, 0);
    EXPECT_EQ(Title(box), c.title ? "some" : "");
    EXPECT_EQ(box->findChild<QLabel*>("promptMsg")->text(), c.text ? "some" : "");
    EXPECT_EQ(log.lines().size(), 1u) << log.Dump();
    EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "[KorvaMessageBox]")) << log.Dump();
    // A language change evaluates it again without a fault.
    emit LanguageChangeSignalSender::GetInstance()->LanguageChanged();
    delete box;
  }
}

TEST(KorvaMessageBoxTest, Screenshots) {
  EnsureQtApp();
  LanguageUtil::LoadLanguage("en_US");
  struct Case {
    KorvaMessageBox* box;
    const char* reference;
  };
  const Case cases[] = {
      {KorvaMessageBox::CreateError([] { return QString("Log collection"); },
                                    [] { return QString("Collecting the logs failed (error 5)."); },
                                    nullptr, KorvaMessageBox::KnowButton),
       KORVA_UI_REFERENCES "/message_box_error.png"},
      {Warning(KorvaMessageBox::CancelButton | KorvaMessageBox::ConfirmButton),
       KORVA_UI_REFERENCES "/message_box_warning.png"},
  };
  for (const Case& c : cases) {
    c.box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c.box));
    EXPECT_TRUE(MatchesReference(c.box, c.reference));
    c.box->close();
  }
}

}  // namespace

#include "KorvaMessageBoxTest.moc"
