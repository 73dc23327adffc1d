#include "korva/sdk/KorvaSdkConstants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(KorvaSdkConstantsTest, JoinedPathsUseTheSeparatorInFrontOfEveryPart) {
  EXPECT_EQ(FComponentEtcPath, "/etc/FComponent");
  EXPECT_EQ(SFactorPath, "/engineConfig/SFactor");
  EXPECT_EQ(IpcPortConfPath, "/ipcportconf.ini");
  EXPECT_EQ(KeyManagerPath, "/etc/korva_sdk_key_manager/");

  // The key manager's folder is the only joined constant with a trailing
  // separator.
  const std::string joined[] = {FComponentEtcPath, SFactorEtcPath, TMaterialEtcPath,
                                FComponentPath,    SFactorPath,    TMaterialPath,
                                ClientCertPath,    ServerCertPath, ClientKeyPath,
                                ClientIvPath,      RootSaltPath,   IpcPortConfPath};
  for (const std::string& path : joined) {
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/') << path;
    EXPECT_NE(path.back(), '/') << path;
  }
}

TEST(KorvaSdkConstantsTest, FilterPatternsHoldTheirCharactersThemselves) {
  EXPECT_EQ(PathFilterPattern.size(), 36u);
  EXPECT_EQ(CommandFilterPattern.size(), 35u);
  EXPECT_NE(PathFilterPattern.find('`'), std::string::npos);
  EXPECT_NE(CommandFilterPattern.find('"'), std::string::npos);
}

TEST(KorvaSdkConstantsTest, WatchedSessionEventsAreFourDistinctCodes) {
  EXPECT_EQ(WatchedSessionEvents, (std::set<uint32_t>{1, 3, 5, 8}));
}
