// The agreement dialog and its document viewer, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

#include "KorvaTitleBar.h"
#include "korva_ui.pb.h"
#include "model/PolicyModel.h"
#include "policy_message/PrivacyPolicyChange.h"
#include "policy_message/PrivacyPolicyWindow.h"
#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/ScreenshotCompare.h"
#include "ui_utils/LanguageUtil.h"

namespace {

PolicyModel Model(const char* mode, bool privacy_changed, bool user_changed) {
  KorvaUIPB::PrivacyPolicyUpdate update;
  update.set_setting(mode);
  update.set_agreedprivacypolicy("pp-1");
  update.set_privacypolicy(privacy_changed ? "pp-2" : "pp-1");
  update.set_agreeduseragreement("ua-1");
  update.set_useragreement(user_changed ? "ua-2" : "ua-1");
  update.set_privacypolicycn("<p>隐私政策正文</p>");
  update.set_privacypolicyus("<p>Privacy policy text</p>");
  update.set_privacypolicyes("<p>Texto de la política</p>");
  update.set_useragreementcn("<p>用户协议正文</p>");
  update.set_useragreementus("<p>User agreement text</p>");
  update.set_useragreementes("<p>Texto del acuerdo</p>");
  return PolicyModel(update);
}

QPushButton* Button(QWidget* dialog, const char* name) {
  return dialog->findChild<QPushButton*>(name);
}

KorvaTitleBar* TitleBar(QWidget* window) { return window->findChild<KorvaTitleBar*>("korvaTitleBar"); }

QList<PrivacyPolicyWindow*> Viewers() {
  QList<PrivacyPolicyWindow*> found;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* viewer = qobject_cast<PrivacyPolicyWindow*>(widget);
    if (viewer != nullptr && viewer->isVisible()) found << viewer;
  }
  return found;
}

QString Heading(PrivacyPolicyWindow* viewer) { return viewer->findChild<QLabel*>("titleLabel")->text(); }
QString Content(PrivacyPolicyWindow* viewer) {
  return viewer->findChild<QLabel*>("contentLabel")->text();
}

// Opens the document of `link` (a modal loop) and runs `inside` with the
// viewer while it is open; the viewer is closed afterwards.
void WithViewer(PrivacyPolicyChange* dialog, const QString& link,
                const std::function<void(PrivacyPolicyWindow*)>& inside) {
  bool ran = false;
  QTimer::singleShot(0, dialog, [&] {
    ran = true;
    const QList<PrivacyPolicyWindow*> viewers = Viewers();
    EXPECT_EQ(viewers.size(), 1);
    if (viewers.size() == 1) {
      inside(viewers[0]);
      viewers[0]->close();
    }
  });
  dialog->ShowPrivacyPolicyWindow(link);
  EXPECT_TRUE(ran);
}

class PrivacyPolicyChangeTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    LanguageUtil::LoadLanguage("en_US");
    dialog_ = new PrivacyPolicyChange(nullptr);
    dialog_->SetLanguage("en_US");
  }
  void TearDown() override { delete dialog_; }

  QPointer<PrivacyPolicyChange> dialog_;
};

TEST_F(PrivacyPolicyChangeTest, AgreementRequiredAsksAndClosingDeclines) {
  dialog_->SetPolicyModel(Model("1", true, true));
  dialog_->show();
  EXPECT_TRUE(Button(dialog_, "agreeBtn")->isVisible());
  EXPECT_TRUE(Button(dialog_, "exitBtn")->isVisible());
  EXPECT_FALSE(Button(dialog_, "okBtn")->isVisible());
  EXPECT_EQ(Button(dialog_, "agreeBtn")->text(), "Agree");
  EXPECT_EQ(Button(dialog_, "exitBtn")->text(), "Disagree");
  EXPECT_EQ(TitleBar(dialog_)->Title(), "Agreement Update Reminder");
  const QString prompt = dialog_->findChild<QLabel*>("promptMsg")->text();
  EXPECT_TRUE(prompt.contains("href=\"privacyPolicy\"") && prompt.contains("href=\"userAgree\""));
  EXPECT_TRUE(prompt.contains("Privacy Policy</span></a> and <a")) << prompt.toStdString();

  QSignalSpy answers(dialog_.data(), &PrivacyPolicyChange::AgreedButtonSignal);
  emit TitleBar(dialog_)->CloseBtnClick();
  ASSERT_EQ(answers.count(), 1);
  EXPECT_FALSE(answers[0][0].toBool());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog_.isNull(); })) << "deleted when closed";
}

TEST_F(PrivacyPolicyChangeTest, AgreeAndDisagreeAnswer) {
  for (const char* button : {"agreeBtn", "exitBtn"}) {
    auto* dialog = new PrivacyPolicyChange(nullptr);
    dialog->SetPolicyModel(Model("1", true, false));
    dialog->show();
    QSignalSpy answers(dialog, &PrivacyPolicyChange::AgreedButtonSignal);
    QTest::mouseClick(Button(dialog, button), Qt::LeftButton);
    ASSERT_EQ(answers.count(), 1) << button;
    EXPECT_EQ(answers[0][0].toBool(), std::string(button) == "agreeBtn");
    EXPECT_EQ(dialog->result(), std::string(button) == "agreeBtn" ? QDialog::Accepted : QDialog::Rejected);
  }
}

TEST_F(PrivacyPolicyChangeTest, AnnouncementShowsOkAndClosingReportsNothing) {
  for (const char* mode : {"0", "", "2"}) {
    auto* dialog = new PrivacyPolicyChange(nullptr);
    dialog->SetPolicyModel(Model(mode, false, true));
    dialog->show();
    EXPECT_FALSE(Button(dialog, "agreeBtn")->isVisible()) << mode;
    EXPECT_FALSE(Button(dialog, "exitBtn")->isVisible());
    EXPECT_TRUE(Button(dialog, "okBtn")->isVisible());
    const QString prompt = dialog->findChild<QLabel*>("promptMsg")->text();
    EXPECT_TRUE(prompt.contains("href=\"userAgree\"") && !prompt.contains("privacyPolicy"));
    QSignalSpy answers(dialog, &PrivacyPolicyChange::AgreedButtonSignal);
    emit TitleBar(dialog)->CloseBtnClick();
    EXPECT_EQ(answers.count(), 0);
  }
}

TEST_F(PrivacyPolicyChangeTest, PromptByChangeType) {
  struct Case {
    bool privacy;
    bool user;
    bool privacy_link;
    bool user_link;
  };
  for (const Case& c : {Case{true, true, true, true}, Case{true, false, true, false},
                        Case{false, true, false, true}}) {
    dialog_->SetPolicyModel(Model("1", c.privacy, c.user));
    const QString prompt = dialog_->findChild<QLabel*>("promptMsg")->text();
    EXPECT_EQ(prompt.contains("href=\"privacyPolicy\""), c.privacy_link);
    EXPECT_EQ(prompt.contains("href=\"userAgree\""), c.user_link);
    EXPECT_TRUE(prompt.contains("Dear user,"));
  }
  // No change: the prompt stays, an error line says why.
  const QString before = dialog_->findChild<QLabel*>("promptMsg")->text();
  LogCapture log;
  dialog_->SetPolicyModel(Model("1", false, false));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[PrivacyPolicyChange] no need to agree, but receive policy change"));
  EXPECT_EQ(dialog_->findChild<QLabel*>("promptMsg")->text(), before);
  EXPECT_TRUE(Button(dialog_, "agreeBtn")->isVisibleTo(dialog_));
}

TEST_F(PrivacyPolicyChangeTest, OpenViewerIsRaisedInsteadOfASecond) {
  dialog_->SetPolicyModel(Model("1", true, true));
  dialog_->show();
  WithViewer(dialog_, "privacyPolicy", [&](PrivacyPolicyWindow* viewer) {
    EXPECT_EQ(Heading(viewer), "Privacy Policy");
    EXPECT_EQ(Content(viewer), "<p>Privacy policy text</p>");
    EXPECT_EQ(TitleBar(viewer)->Title(), "Tavix Razerera Policy");
    dialog_->ShowPrivacyPolicyWindow("privacyPolicy");
    EXPECT_EQ(Viewers().size(), 1);
  });
  WithViewer(dialog_, "userAgree", [](PrivacyPolicyWindow* viewer) {
    EXPECT_EQ(Heading(viewer), "User Agreement");
    EXPECT_EQ(Content(viewer), "<p>User agreement text</p>");
  });
}

TEST_F(PrivacyPolicyChangeTest, DocumentFollowsTheLanguageWithEnglishAsFallback) {
  PolicyModel from_json;
  ASSERT_TRUE(from_json.ParseFromJsonStr(Model("1", true, true).ToJsonStr()));
  PolicyModel no_chinese = Model("1", true, true);
  no_chinese.privacyPolicyCn.clear();
  struct Case {
    const char* language;
    PolicyModel model;
    const char* content;
  };
  for (const Case& c : {Case{"es_ES", from_json, "<p>Privacy policy text</p>"},
                        Case{"es_ES", Model("1", true, true), "<p>Texto de la política</p>"},
                        Case{"zh_CN", no_chinese, "<p>Privacy policy text</p>"},
                        Case{"zh_CN", Model("1", true, true), "<p>隐私政策正文</p>"},
                        Case{"", Model("1", true, true), "<p>Privacy policy text</p>"}}) {
    SCOPED_TRACE(c.language);
    dialog_->SetLanguage(c.language);
    dialog_->SetPolicyModel(c.model);
    WithViewer(dialog_, "privacyPolicy", [&](PrivacyPolicyWindow* viewer) {
      EXPECT_EQ(Content(viewer), QString::fromUtf8(c.content));
    });
  }
}

TEST_F(PrivacyPolicyChangeTest, LanguageChangeRefillsTheOpenViewer) {
  qApp->setProperty("KORVA_APP_TITLE", QString("Acme Guard"));
  dialog_->SetPolicyModel(Model("1", true, true));
  dialog_->show();
  WithViewer(dialog_, "userAgree", [&](PrivacyPolicyWindow* viewer) {
    EXPECT_EQ(TitleBar(viewer)->Title(), "Acme Guard Policy");
    dialog_->SetLanguage("es_ES");
    LanguageUtil::LoadLanguage("es_ES");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Heading(viewer) == "Acuerdo de usuario"; }))
        << Heading(viewer).toStdString();
    EXPECT_EQ(Content(viewer), "<p>Texto del acuerdo</p>");
    EXPECT_EQ(TitleBar(viewer)->Title(), QString::fromUtf8("Política de Acme Guard"));
    EXPECT_EQ(Button(dialog_, "agreeBtn")->text(), "Acepto");
  });
  LanguageUtil::LoadLanguage("en_US");
  qApp->setProperty("KORVA_APP_TITLE", QString());
}

TEST_F(PrivacyPolicyChangeTest, Screenshots) {
  dialog_->SetPolicyModel(Model("1", true, true));
  dialog_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_));
  EXPECT_TRUE(MatchesReference(dialog_, KORVA_UI_REFERENCES "/privacy_policy_change.png"));
  WithViewer(dialog_, "privacyPolicy", [](PrivacyPolicyWindow* viewer) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    EXPECT_TRUE(MatchesReference(viewer, KORVA_UI_REFERENCES "/privacy_policy_window.png"));
  });
}

}  // namespace
