#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>
#include <string>
#include <vector>

#include "CertLocalManagerSetting.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

const std::string kFp1(40, 'a');
const std::string kFp2(40, 'b');

LocalCertInfo Info(const std::string& cn, const std::string& user = "") {
  return {user, cn, "/s/" + cn + ".p12", "/s/" + cn + ".pwd"};
}

std::string ReadText(const std::string& path) { return ReadFileBytes(path); }

class CertLocalManagerSettingTest : public testing::Test {
 protected:
  std::string IndexPath() const { return dir_.Sub("settings.json"); }
  // Entries of the index by fingerprint, as a query sees them.
  std::vector<std::string> Cns(const std::vector<std::string>& fingerprints) {
    std::vector<std::string> cns;
    for (const std::string& fp : fingerprints) {
      LocalCertInfo info;
      cns.push_back(index_.GetLocalCert(fp, info) ? info.cn : "-");
    }
    return cns;
  }

  TempDir dir_;
  CertLocalManagerSetting index_;
  LogCapture log_;
};

TEST_F(CertLocalManagerSettingTest, ContentsThatLoadOrLeaveTheIndexAlone) {
  struct Case {
    const char* content;
    bool loads;
    const char* errorPrefix;  // the error line of a refused content
  };
  const std::vector<Case> cases = {
      {"null", true, nullptr},
      {"{}", true, nullptr},
      {"[]", true, nullptr},
      {R"({"fp":"not an object"})", false, "[CertLocalManagerSetting] Exception "},
      {R"({"fp":{"cn":["a"]}})", false, "[CertLocalManagerSetting] Exception "},
      {R"([{"cn":"a"}])", false, "[CertLocalManagerSetting] Exception "},
      {"not json", false, "[CertLocalManagerSetting] Parse file failed, content(not json) error("},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(index_.ParseFromJsonString(R"({")" + kFp1 + R"(":{"cn":"kept"}})"));
    log_.Clear();
    EXPECT_EQ(index_.ParseFromJsonString(c.content), c.loads) << c.content;
    EXPECT_EQ(Cns({kFp1}), std::vector<std::string>{c.loads ? "-" : "kept"}) << c.content;
    if (c.loads) {
      EXPECT_TRUE(
          log_.Has(KORVA_LOG_INFO, "[CertLocalManagerSetting] Load success, localCertSize(0)"))
          << c.content;
    } else {
      EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, c.errorPrefix)) << c.content << log_.Dump();
      EXPECT_FALSE(log_.HasPrefix(KORVA_LOG_INFO, "[CertLocalManagerSetting] Load success"));
    }
  }
}

TEST_F(CertLocalManagerSettingTest, EntryMembersReadAsText) {
  ASSERT_TRUE(
      index_.ParseFromJsonString(R"({")" + kFp1 + R"(":{"cn":"a","certPath":5,"pwdPath":true}})"));
  LocalCertInfo info;
  ASSERT_TRUE(index_.GetLocalCert(kFp1, info));
  EXPECT_EQ(info.cn, "a");
  EXPECT_EQ(info.user, "");  // a missing user is the all-users area
  EXPECT_EQ(info.certPath, "5");
  EXPECT_EQ(info.pwdPath, "true");
  std::string fingerprint;
  EXPECT_TRUE(index_.FindLocalCert("a", "", fingerprint, info));
  EXPECT_EQ(fingerprint, kFp1);
  EXPECT_FALSE(index_.FindLocalCert("a", "alice", fingerprint, info));
  EXPECT_FALSE(index_.FindLocalCert("", "", fingerprint, info));
}

TEST_F(CertLocalManagerSettingTest, EveryChangeRewritesTheFileAndTheLastRemovalWritesNull) {
  index_.Init(IndexPath());
  EXPECT_EQ(PermissionsOf(IndexPath()), 0600);
  EXPECT_EQ(ReadText(IndexPath()), "");

  index_.AddLocalCert(kFp2, Info("two", "alice"));
  index_.AddLocalCert(kFp1, Info("one"));
  index_.AddLocalCert("", Info("ignored"));
  const std::string text = ReadText(IndexPath());
  EXPECT_EQ(text.rfind("{\n\t\"" + kFp1 + "\" : \n\t{\n\t\t\"certPath\" : \"/s/one.p12\",", 0), 0u)
      << text;
  Json::Value root;
  std::string error;
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &error));
  EXPECT_EQ(root.getMemberNames(), (std::vector<std::string>{kFp1, kFp2}));
  EXPECT_EQ(root[kFp2]["user"].asString(), "alice");
  EXPECT_EQ(root[kFp2]["pwdPath"].asString(), "/s/two.pwd");

  // An unknown fingerprint writes nothing.
  WriteFileBytes(IndexPath(), "sentinel");
  index_.RemoveLocalCert("c0ffee");
  EXPECT_EQ(ReadText(IndexPath()), "sentinel");

  index_.RemoveLocalCert(kFp1);
  index_.RemoveLocalCert(kFp2);
  EXPECT_EQ(ReadText(IndexPath()), "null");
  EXPECT_EQ(PermissionsOf(IndexPath()), 0600);

  // A second file name is ignored; a fresh index loads what was written.
  index_.AddLocalCert(kFp1, Info("one"));
  index_.Init(dir_.Sub("other.json"));
  CertLocalManagerSetting reloaded;
  reloaded.Init(IndexPath());
  LocalCertInfo entry;
  ASSERT_TRUE(reloaded.GetLocalCert(kFp1, entry));
  EXPECT_EQ(entry.certPath, "/s/one.p12");
}

TEST_F(CertLocalManagerSettingTest, ChangesBeforeInitStayInMemory) {
  index_.AddLocalCert(kFp1, Info("one"));
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "[CertLocalManagerSetting] not init"));
  EXPECT_EQ(Cns({kFp1}), std::vector<std::string>{"one"});

  // Init then loads the file, whose entries replace what memory held.
  WriteFileBytes(IndexPath(), R"({")" + kFp2 + R"(":{"cn":"two"}})");
  index_.Init(IndexPath());
  EXPECT_EQ(Cns({kFp1, kFp2}), (std::vector<std::string>{"-", "two"}));
}

TEST_F(CertLocalManagerSettingTest, UnreadableIndexIsKeptAsBadBeforeTheFirstChange) {
  WriteFileBytes(IndexPath(), "{ damaged");
  index_.Init(IndexPath());
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "[CertLocalManagerSetting] Parse file failed"));
  index_.AddLocalCert(kFp1, Info("one"));
  EXPECT_EQ(ReadText(IndexPath() + ".bad"), "{ damaged");
  EXPECT_NE(ReadText(IndexPath()).find(kFp1), std::string::npos);

  // Only the unreadable file is kept: later changes leave the copy alone.
  index_.AddLocalCert(kFp2, Info("two"));
  EXPECT_EQ(ReadText(IndexPath() + ".bad"), "{ damaged");
}

}  // namespace
