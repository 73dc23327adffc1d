#include "model/PolicyModel.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "korva_ui.pb.h"
#include "support/LogCapture.h"

namespace {

PolicyModel FullModel() {
  KorvaUIPB::PrivacyPolicyUpdate update;
  update.set_setting("1");
  update.set_privacypolicyanswer(1);
  update.set_useragreementanswer(2);
  update.set_agreedprivacypolicy("pp-1");
  update.set_agreeduseragreement("ua-1");
  update.set_privacypolicy("pp-2");
  update.set_useragreement("ua-2");
  update.set_privacypolicycn("<p>隐私</p>");
  update.set_privacypolicyus("<p>privacy \"quoted\"</p>");
  update.set_privacypolicyes("<p>privacidad</p>");
  update.set_useragreementcn("<p>协议</p>");
  update.set_useragreementus("<p>agreement\nline two</p>");
  update.set_useragreementes("<p>acuerdo</p>");
  return PolicyModel(update);
}

TEST(PolicyModelTest, TakesEveryFieldOfTheUpdate) {
  const PolicyModel model = FullModel();
  EXPECT_EQ(model.updateMode, "1");
  EXPECT_EQ(model.privacyPolicyAnswer, 1);
  EXPECT_EQ(model.userAgreementAnswer, 2);
  EXPECT_EQ(model.agreedPrivacyPolicy, "pp-1");
  EXPECT_EQ(model.agreedUserAgreement, "ua-1");
  EXPECT_EQ(model.privacyPolicy, "pp-2");
  EXPECT_EQ(model.userAgreement, "ua-2");
  EXPECT_EQ(model.privacyPolicyEs, "<p>privacidad</p>");
  EXPECT_EQ(model.userAgreementEs, "<p>acuerdo</p>");
  const PolicyModel empty;
  EXPECT_TRUE(empty.updateMode.empty() && empty.privacyPolicyUs.empty());
  EXPECT_EQ(empty.privacyPolicyAnswer, 0);
}

TEST(PolicyModelTest, JsonFormIsOneLineAndReadsBackTheNineTexts) {
  const PolicyModel model = FullModel();
  const std::string json = model.ToJsonStr();
  EXPECT_EQ(json.find('\n'), std::string::npos) << json;

  Json::Value parsed;
  ASSERT_TRUE(Json::Reader().parse(json, parsed));
  EXPECT_EQ(parsed.getMemberNames(),
            (std::vector<std::string>{"agreedPrivacyPolicy", "agreedUserAgreement", "privacyPolicy",
                                      "privacyPolicyCn", "privacyPolicyUs", "updateMode",
                                      "userAgreement", "userAgreementCn", "userAgreementUs"}));

  PolicyModel back;
  back.privacyPolicyAnswer = 7;
  back.privacyPolicyEs = "kept";
  ASSERT_TRUE(back.ParseFromJsonStr(json));
  EXPECT_EQ(back.updateMode, model.updateMode);
  EXPECT_EQ(back.agreedPrivacyPolicy, model.agreedPrivacyPolicy);
  EXPECT_EQ(back.agreedUserAgreement, model.agreedUserAgreement);
  EXPECT_EQ(back.privacyPolicy, model.privacyPolicy);
  EXPECT_EQ(back.userAgreement, model.userAgreement);
  EXPECT_EQ(back.privacyPolicyCn, model.privacyPolicyCn);
  EXPECT_EQ(back.privacyPolicyUs, model.privacyPolicyUs);
  EXPECT_EQ(back.userAgreementCn, model.userAgreementCn);
  EXPECT_EQ(back.userAgreementUs, model.userAgreementUs);
  // Not part of the JSON form: left as they were.
  EXPECT_EQ(back.privacyPolicyAnswer, 7);
  EXPECT_EQ(back.privacyPolicyEs, "kept");
  EXPECT_TRUE(back.userAgreementEs.empty());
}

TEST(PolicyModelTest, ScalarsBecomeTextAndAbsentKeysEmpty) {
  PolicyModel model;
  model.userAgreement = "old";
  ASSERT_TRUE(model.ParseFromJsonStr(R"({"updateMode": 1, "privacyPolicy": true, "agreedPrivacyPolicy": null})"));
  EXPECT_EQ(model.updateMode, "1");
  EXPECT_EQ(model.privacyPolicy, "true");
  EXPECT_EQ(model.agreedPrivacyPolicy, "");
  EXPECT_EQ(model.userAgreement, "");
}

TEST(PolicyModelTest, UnreadableJsonIsRefusedWithOneErrorLine) {
  struct Case {
    const char* text;
    const char* logged;  // prefix of the error line
  };
  for (const Case& c : {Case{"{not json", "Parse privacy policy failed,str:{not json, error:"},
                        Case{"[]", ""},
                        Case{R"({"updateMode": "1", "privacyPolicy": {"a": 1}})", ""},
                        Case{R"({"agreedUserAgreement": [1]})", ""}}) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    PolicyModel model;
    EXPECT_FALSE(model.ParseFromJsonStr(c.text));
    ASSERT_EQ(log.lines().size(), 1u) << log.Dump();
    EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, c.logged)) << log.Dump();
  }
  // Nothing stored: refused without a word.
  {
    LogCapture log;
    PolicyModel model;
    EXPECT_FALSE(model.ParseFromJsonStr(""));
    EXPECT_TRUE(log.lines().empty()) << log.Dump();
  }
  // Fields read before the bad key keep their new values.
  PolicyModel model;
  EXPECT_FALSE(model.ParseFromJsonStr(R"({"updateMode": "1", "privacyPolicy": {"a": 1}})"));
  EXPECT_EQ(model.updateMode, "1");
}

TEST(PolicyModelTest, ChangeTypeFollowsTheIdentifiers) {
  struct Case {
    const char* agreed_privacy;
    const char* privacy;
    const char* agreed_user;
    const char* user;
    int type;
  };
  for (const Case& c : {Case{"a", "a", "b", "b", PolicyModel::kNoChange},
                        Case{"a", "A", "b", "c", PolicyModel::kBothChanged},
                        Case{"a", "a2", "b", "b", PolicyModel::kPrivacyPolicyChanged},
                        Case{"", "", "b", "", PolicyModel::kUserAgreementChanged}}) {
    PolicyModel model;
    model.agreedPrivacyPolicy = c.agreed_privacy;
    model.privacyPolicy = c.privacy;
    model.agreedUserAgreement = c.agreed_user;
    model.userAgreement = c.user;
    EXPECT_EQ(model.GetChangeType(), c.type) << c.agreed_privacy << " " << c.privacy;
  }
}

TEST(PolicyModelTest, CopiesAreIndependent) {
  PolicyModel model = FullModel();
  PolicyModel copy(model);
  copy.updateMode = "0";
  EXPECT_EQ(model.updateMode, "1");
  const PolicyModel& same = model;
  model = same;
  EXPECT_EQ(model.userAgreementUs, "<p>agreement\nline two</p>");
}

}  // namespace
