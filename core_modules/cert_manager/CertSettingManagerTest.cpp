#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertSettingManager.h"
#include "support/LogCapture.h"
#include "support/SettingsStoreHost.h"

namespace {

constexpr char kGlobal[] = "cert_settings::*global*";
const std::string kFpA(40, 'a');
const std::string kFpB(40, 'b');

class CertSettingManagerTest : public testing::Test {
 protected:
  size_t Writes() const { return host_.Commands().size(); }

  SettingsStoreHost host_;
  CertSettingManager settings_{"certs", &host_};
  LogCapture log_;
};

TEST_F(CertSettingManagerTest, RootCasAreAddedOnceInKeyOrder) {
  settings_.UpdateSettingOfRootCA(kFpB, "*global*");
  EXPECT_EQ(host_.Value(kGlobal),
            "{\n\t\"rootCAFingerprints\" : \n\t[\n\t\t\"" + kFpB + "\"\n\t]\n}");
  ASSERT_EQ(Writes(), 1u);
  EXPECT_EQ(host_.Commands()[0].target, "certs");
  EXPECT_EQ(host_.Commands()[0].msg_id, "CORE_CMD_SET_SETTING");

  settings_.UpdateSettingOfRootCA(kFpA, "*global*");
  settings_.UpdateSettingOfRootCA(kFpA, "*global*");
  settings_.UpdateSettingOfCRL(kFpA, "*global*");
  settings_.AddUserCertFingerprint(kFpA, "*global*");
  EXPECT_EQ(Writes(), 3u + 1u);
  const std::string value = host_.Value(kGlobal);
  const size_t crl = value.find("certCRLFingerprints");
  const size_t root = value.find("rootCAFingerprints");
  const size_t user = value.find("userCertFingerprints");
  EXPECT_TRUE(crl < root && root < user) << value;
  const CertSettings loaded = settings_.LoadSettings("*global*");
  EXPECT_EQ(loaded.rootCAFingerprints, (std::set<std::string>{kFpA, kFpB}));
  EXPECT_EQ(loaded.certCRLFingerprints, std::set<std::string>{kFpA});
}

TEST_F(CertSettingManagerTest, ClientFingerprintsAreLowerCasedAndRemovedOnlyWhenPresent) {
  std::string upper(40, 'C');
  settings_.AddUserCertFingerprint(upper, "alice");
  settings_.AddUserCertFingerprint(std::string(40, 'c'), "alice");
  EXPECT_EQ(Writes(), 1u);
  EXPECT_EQ(settings_.LoadSettings("alice").userCertFingerprints,
            std::set<std::string>{std::string(40, 'c')});
  settings_.RemoveUserCertFingerprint(kFpA, "alice");
  EXPECT_EQ(Writes(), 1u);
  settings_.RemoveUserCertFingerprint(upper, "alice");
  EXPECT_EQ(host_.Value("cert_settings::alice"), "null");
}

TEST_F(CertSettingManagerTest, ListsAreReadFromArraysOrObjectValues) {
  host_.Set(kGlobal,
            R"({"rootCAFingerprints": {"x": "r1", "y": 7}, "userCertFingerprints": null})");
  const CertSettings loaded = settings_.LoadSettings("*global*");
  EXPECT_EQ(loaded.rootCAFingerprints, (std::set<std::string>{"7", "r1"}));
  EXPECT_TRUE(loaded.userCertFingerprints.empty());
}

TEST_F(CertSettingManagerTest, ListsThatCannotBeReadAreNeverReplaced) {
  struct Case {
    const char* stored;      // the stored value
    int32_t query_result;    // the framework's result for the query
    const char* error_line;  // the error line that says why
  };
  const std::vector<Case> cases = {
      {R"(["r1"])", 0, "[CertSettingManager] ParseFromJson failed, get exception:"},
      {R"({"rootCAFingerprints": [["nested"]]})", 0,
       "[CertSettingManager] ParseFromJson failed, get exception:"},
      {"{ not json", 0, "[CertSettingManager] ParseFromStr({ not json) error("},
      {R"({"rootCAFingerprints": ["r1"]})", 258,
       "[CertSettingManager] LoadSettings(cert_settings::*global*) error(258)"},
  };
  for (const Case& c : cases) {
    host_.Set(kGlobal, c.stored);
    host_.FailQueries(c.query_result);
    log_.Clear();
    const size_t before = Writes();
    EXPECT_TRUE(settings_.LoadSettings("*global*").rootCAFingerprints.empty()) << c.stored;
    settings_.UpdateSettingOfRootCA(kFpA, "*global*");
    settings_.AddUserCertFingerprint(kFpA, "*global*");
    EXPECT_EQ(Writes(), before) << c.stored;
    EXPECT_EQ(host_.Value(kGlobal), c.stored);
    EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, c.error_line)) << c.stored << "\n" << log_.Dump();
  }
}

TEST_F(CertSettingManagerTest, SettingPathsAndTheEmptyValue) {
  EXPECT_EQ(CertSettingManager::GetSettingPath("*global*"), kGlobal);
  EXPECT_EQ(CertSettingManager::ToJsonString(CertSettings()), "null");
  CertSettings parsed;
  EXPECT_TRUE(CertSettingManager::ParseFromJsonString("null", parsed));
  EXPECT_TRUE(parsed.rootCAFingerprints.empty());
}

}  // namespace
