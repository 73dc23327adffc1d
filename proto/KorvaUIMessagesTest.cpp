#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "korva_ipc.pb.h"
#include "korva_ui.pb.h"

namespace {

using namespace KorvaUIPB;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct Golden {
  const char* name;
  std::function<std::string()> serialize;
  std::string bytes;
};

TEST(KorvaUIMessagesTest, GoldenBytes) {
  const std::vector<Golden> cases = {
      {"all defaults", [] { return ModuleAlertMsg().SerializeAsString(); }, ""},
      {"DISABLE is empty",
       [] {
         SingleNetPanelDisplayMsg msg;
         msg.set_display(DISABLE);
         return msg.SerializeAsString();
       },
       ""},
      {"HIDE",
       [] {
         SingleNetPanelDisplayMsg msg;
         msg.set_display(HIDE);
         return msg.SerializeAsString();
       },
       Bytes({0x08, 0x02})},
      {"alert answer",
       [] {
         ModuleAlertRespMsg msg;
         msg.set_buttontype(1);
         msg.set_msgtype(5);
         return msg.SerializeAsString();
       },
       Bytes({0x08, 0x01, 0x10, 0x05})},
      {"language",
       [] {
         AgentLanguageSetting msg;
         msg.set_language("en_US");
         msg.set_changed(true);
         return msg.SerializeAsString();
       },
       Bytes({0x0A, 0x05, 0x65, 0x6E, 0x5F, 0x55, 0x53, 0x10, 0x01})},
      {"about entry",
       [] {
         ModuleAboutInfoResponse msg;
         ModuleAboutInfoMsg* entry = msg.add_aboutinfos();
         entry->set_name("a");
         entry->set_info("b");
         entry->set_id("c");
         return msg.SerializeAsString();
       },
       Bytes({0x0A, 0x09, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62, 0x1A, 0x01, 0x63})},
      {"negative button type",
       [] {
         ModuleAlertRespMsg msg;
         msg.set_buttontype(-1);
         return msg.SerializeAsString();
       },
       Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.serialize(), c.bytes);
  }
}

TEST(KorvaUIMessagesTest, EmptyPayloadReadsAsDefaults) {
  AdminContactInfo admin;
  admin.set_exist(true);
  ASSERT_TRUE(admin.ParseFromString(""));
  EXPECT_FALSE(admin.exist());
  SingleNetPanelDisplayMsg display;
  ASSERT_TRUE(display.ParseFromArray(nullptr, 0));
  EXPECT_EQ(display.display(), DISABLE);
}

TEST(KorvaUIMessagesTest, InvalidUtf8InAStringFieldFailsTheParse) {
  ModuleInfoResponse info;
  EXPECT_FALSE(info.ParseFromString(Bytes({0x0A, 0x02, 0xC3, 0x28})));
  PrivacyPolicyUpdate update;
  EXPECT_FALSE(update.ParseFromString(Bytes({0x10, 0x01, 0x6A, 0x02, 0xC3, 0x28})));
}

TEST(KorvaUIMessagesTest, UnknownFieldsRoundTripUnchanged) {
  const std::string bytes = Bytes({0x08, 0x01, 0xA0, 0x01, 0x05});
  AdminContactInfo admin;
  ASSERT_TRUE(admin.ParseFromString(bytes));
  EXPECT_TRUE(admin.exist());
  EXPECT_EQ(admin.SerializeAsString(), bytes);
}

TEST(KorvaUIMessagesTest, UnknownEnumValueIsKeptWithoutAName) {
  SingleNetPanelDisplayMsg msg;
  ASSERT_TRUE(msg.ParseFromString(Bytes({0x08, 0x07})));
  EXPECT_EQ(static_cast<int>(msg.display()), 7);
  EXPECT_EQ(SingleNetPanelDisplay_Name(msg.display()), "");
  EXPECT_EQ(SingleNetPanelDisplay_Name(REPOSITION), "REPOSITION");
  EXPECT_EQ(msg.SerializeAsString(), Bytes({0x08, 0x07}));
}

TEST(KorvaUIMessagesTest, LastValueOfARepeatedSingularFieldWins) {
  // changed, language "zh_CN", changed again as false, language "es_ES".
  const std::string bytes = Bytes({0x10, 0x01, 0x0A, 0x05, 'z', 'h', '_', 'C', 'N', 0x10, 0x00,
                                   0x0A, 0x05, 'e', 's', '_', 'E', 'S'});
  AgentLanguageSetting msg;
  ASSERT_TRUE(msg.ParseFromString(bytes));
  EXPECT_EQ(msg.language(), "es_ES");
  EXPECT_FALSE(msg.changed());

  // Repeated entries are appended; the same id twice stays two entries.
  ModuleAboutInfoResponse about;
  ASSERT_TRUE(about.ParseFromString(Bytes({0x0A, 0x03, 0x1A, 0x01, 'x', 0x0A, 0x03, 0x1A, 0x01,
                                           'x'})));
  EXPECT_EQ(about.aboutinfos_size(), 2);
  EXPECT_EQ(about.GetTypeName(), "KorvaUIPB.ModuleAboutInfoResponse");
}

TEST(KorvaUIMessagesTest, AMessageInAPayloadArrivesByteForByte) {
  ModuleAlertMsg alert;
  alert.set_countdown(30);
  alert.set_icontype(1);
  alert.set_msgtype(-2);
  alert.set_infozh("\xE8\xAD\xA6\xE5\x91\x8A");
  alert.set_infoen("Warning");
  ModuleAlertButtonMsg* button = alert.add_buttons();
  button->set_stylesheet(":/qss/a.qss");
  button->set_showcountdown(true);
  button->set_buttontype(2);
  button->set_texten("OK");
  const std::string bytes = alert.SerializeAsString();

  korva::KoObjectPtr<korva::KoPayload> payload(korva::KoPayload::Create());
  ASSERT_TRUE(payload);
  payload->SetData("KORVA_UI_SHOW_ALERT_INFO_EVENT", bytes.data(),
                   static_cast<uint32_t>(bytes.size()));
  ASSERT_EQ(payload->GetDataLength(), bytes.size());
  EXPECT_EQ(std::string(payload->GetData(), payload->GetDataLength()), bytes);

  ModuleAlertMsg read;
  ASSERT_TRUE(read.ParseFromArray(payload->GetData(), static_cast<int>(payload->GetDataLength())));
  EXPECT_EQ(read.SerializeAsString(), bytes);
  EXPECT_EQ(read.buttons(0).buttontype(), 2);
  EXPECT_EQ(read.infozh(), "\xE8\xAD\xA6\xE5\x91\x8A");
}

// The UI messages are lite-runtime classes and the IPC messages full-runtime
// ones; both run on the one full library in this program, never beside a
// second (lite) copy of the runtime.
TEST(KorvaUIMessagesTest, LiteAndFullMessagesShareOneRuntime) {
  AdminContactInfo lite;
  lite.set_exist(true);
  EXPECT_EQ(lite.SerializeAsString(), Bytes({0x08, 0x01}));
  const google::protobuf::Message& full = KorvaIPCModule::IPCMsg::default_instance();
  EXPECT_NE(full.GetDescriptor(), nullptr);

  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool full_runtime = false;
  while (std::getline(maps, line)) {
    EXPECT_EQ(line.find("libprotobuf-lite"), std::string::npos) << line;
    if (line.find("libprotobuf.so") != std::string::npos) full_runtime = true;
  }
  EXPECT_TRUE(full_runtime);
}

}  // namespace
