#include "controller/MenuController.h"

#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "korva_ui.pb.h"
#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/RecordingHostCallback.h"

namespace {

class MenuControllerTest : public testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }

  RecordingHostCallback host_;
  LogCapture logs_;
  MenuController controller_;
};

TEST_F(MenuControllerTest, UnboundEveryPostFailsWithTheCallbackLine) {
  EXPECT_FALSE(controller_.QueryAssetRegistrationSwitch());
  EXPECT_FALSE(controller_.QueryHasAdminInfo());
  EXPECT_FALSE(controller_.OpenOperationLogWindow());
  EXPECT_FALSE(controller_.OpenAssetRegistrationWindow());
  EXPECT_FALSE(controller_.OpenAdminContactWindow());
  EXPECT_EQ(logs_.Count(KORVA_LOG_ERROR, "[IMessageHandler] unable to post command, callback is nullptr"), 2u);
  EXPECT_EQ(logs_.Count(KORVA_LOG_ERROR, "[IMessageHandler] unable to post event, callback is nullptr"), 3u);
}

TEST_F(MenuControllerTest, QueriesAreCommandsAndOpensAreEventsWithoutTarget) {
  controller_.SetModuleCallback("korva_ui", korva::KoObjectPtr<korva::IKoModuleCallback>(&host_));
  EXPECT_TRUE(controller_.QueryAssetRegistrationSwitch());
  EXPECT_TRUE(controller_.QueryHasAdminInfo());
  EXPECT_TRUE(controller_.OpenOperationLogWindow());
  EXPECT_TRUE(controller_.OpenAssetRegistrationWindow());
  EXPECT_TRUE(controller_.OpenAdminContactWindow());
  const auto commands = host_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].msg_id, "KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH");
  EXPECT_EQ(commands[1].msg_id, "KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO");
  for (const auto& command : commands) EXPECT_EQ(command.target, "korva_ui");
  const auto events = host_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].msg_id, "KORVA_UI_EVENT_OPEN_OPERATION_LOG_WINDOW");
  EXPECT_EQ(events[1].msg_id, "KORVA_UI_EVENT_OPEN_ASSET_REGISTRATION_WINDOW");
  EXPECT_EQ(events[2].msg_id, "KORVA_UI_EVENT_OPEN_ADMIN_CONTACT_WINDOW");
  for (const auto& event : events) {
    EXPECT_EQ(event.target, "");
    EXPECT_EQ(event.data, "");
  }
  EXPECT_EQ(controller_.MessageNames(),
            (std::vector<std::string>{"KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH",
                                      "KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO"}));
}

TEST_F(MenuControllerTest, EveryAnswerGivesOneSignal) {
  KorvaUIPB::AdminContactInfo exists;
  exists.set_exist(true);
  KorvaUIPB::AssertRegistrationSwitch open;
  open.set_open(true);
  const struct {
    const char* name;
    std::string data;
    int32_t error_code;
    bool value;
    bool error_line;
  } kCases[] = {
      {"KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO", "", 0, false, false},
      {"KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO", exists.SerializeAsString(), 0, true, false},
      {"KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO", exists.SerializeAsString(), 5, true, false},
      {"KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO", "\xff\xff\xff", 0, false, true},
      {"KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH", "", 0, false, false},
      {"KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH", open.SerializeAsString(), 0, true, false},
      {"KORVA_UI_CMD_QUERY_ASSET_REGISTRATION_SWITCH", "\xff\xff\xff", 0, false, true},
  };
  for (const auto& c : kCases) {
    QSignalSpy admin(&controller_, &MenuController::AdminContactInfoQueried);
    QSignalSpy registration(&controller_, &MenuController::AssetRegistrationSwitchQueried);
    logs_.Clear();
    controller_.HandleMessage(c.name, c.data, c.error_code);
    QSignalSpy& fired = std::string(c.name) == "KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO" ? admin : registration;
    QSignalSpy& silent = &fired == &admin ? registration : admin;
    ASSERT_EQ(fired.count(), 1) << c.name;
    EXPECT_EQ(fired[0][0].toBool(), c.value) << c.name;
    EXPECT_EQ(silent.count(), 0);
    EXPECT_EQ(logs_.lines().size(), c.error_line ? 1u : 0u) << c.name;
  }
  EXPECT_TRUE(logs_.Has(KORVA_LOG_ERROR, "[MenuController] AssertRegistrationSwitch ParseFromString failed"));
}

TEST_F(MenuControllerTest, AnotherNameDoesNothing) {
  QSignalSpy admin(&controller_, &MenuController::AdminContactInfoQueried);
  QSignalSpy registration(&controller_, &MenuController::AssetRegistrationSwitchQueried);
  controller_.HandleMessage("KORVA_UI_CMD_QUERY_HAS_ADMIN_INFO ", "", 0);
  controller_.HandleMessage("CORE_CMD_FULL_DIAGNOSIS", "", 0);
  EXPECT_EQ(admin.count() + registration.count(), 0);
}

}  // namespace
