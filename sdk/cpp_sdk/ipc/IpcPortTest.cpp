#include "ipc/IpcPort.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

class IpcPortTest : public ::testing::Test {
 protected:
  IpcPortTest() { port_.mFolder = folder_; }

  LogCapture log_;
  TempDir dir_;
  const std::string folder_ = dir_.Sub("ipc");
  const std::string file_ = folder_ + "/ipcportconf.ini";
  korva::IpcPort port_;
};

}  // namespace

TEST_F(IpcPortTest, SavesTheCompactObjectAndLoadsItBack) {
  port_.SavePort(false);
  EXPECT_EQ(ReadFileBytes(file_), R"({"ipcListenPort":58299})");
  EXPECT_EQ(PermissionsOf(file_), 0640);
  EXPECT_EQ(PermissionsOf(folder_), 0750);

  korva::IpcPort other;
  other.mFolder = folder_;
  other.mPort = 1;
  other.LoadPort();
  EXPECT_EQ(other.mPort, 58299);
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Read current ipc from disk.."));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Load upgrade current port from disk port:58299"));

  port_.mPort = 51234;
  port_.SavePort(true);
  EXPECT_EQ(ReadFileBytes(file_), R"({"ipcListenPort":51234})");

  const std::string world = dir_.Sub("world");
  korva::IpcPort readable;
  readable.mFolder = world;
  readable.SavePort(true);
  EXPECT_EQ(PermissionsOf(world + "/ipcportconf.ini"), 0644);
}

TEST_F(IpcPortTest, AMissingFileKeepsThePortAndTheFolderIsMade) {
  EXPECT_EQ(port_.mPort, korva::IpcPort::kDefaultPort);
  port_.LoadPort();
  EXPECT_EQ(port_.mPort, 58299);
  EXPECT_EQ(PermissionsOf(folder_), 0750);
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "FilePersistence can't open file")) << log_.Dump();

  WriteFileBytes(file_, "");
  port_.mPort = 50001;
  port_.LoadPort();
  EXPECT_EQ(port_.mPort, 50001);
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "File(" + file_ + ") content is empty."));
}

// Only ports 1 to 65535 are taken; anything else keeps the port and, unless
// the text is no JSON at all, logs the error line.
TEST_F(IpcPortTest, LoadCases) {
  const std::string kError = "IpcPort::LoadPort: parse from persist port failed: ";
  struct Case {
    std::string content;
    int32_t port;
    std::string error;  // the error line's text after kError; "-" for none
  } cases[] = {
      {R"({"ipcListenPort":51234})", 51234, "-"},
      {R"({"ipcListenPort":1})", 1, "-"},
      {R"({"ipcListenPort":65535})", 65535, "-"},
      {R"({"ipcListenPort":51234.9})", 51234, "-"},
      {R"({"ipcListenPort":51234, "other":"x"})", 51234, "-"},
      {R"({"ipcListenPort":70000})", 7, "ipcListenPort 70000 is outside 1-65535"},
      {R"({"ipcListenPort":65536})", 7, "ipcListenPort 65536 is outside 1-65535"},
      {R"({"ipcListenPort":0})", 7, "ipcListenPort 0 is outside 1-65535"},
      {R"({"ipcListenPort":-1})", 7, "ipcListenPort -1 is outside 1-65535"},
      {R"({})", 7, "ipcListenPort is missing"},
      {R"({"other":51234})", 7, "ipcListenPort is missing"},
      {R"({"ipcListenPort":null})", 7, "ipcListenPort is missing"},
      {"null", 7, "ipcListenPort is missing"},
      {R"({"ipcListenPort":true})", 7, "ipcListenPort is not a number"},
      {R"({"ipcListenPort":"51234"})", 7, "Value is not convertible to Int."},
      {R"({"ipcListenPort":4294967296})", 7, "LargestInt out of Int range"},
      {R"({"ipcListenPort":[51234]})", 7, "Value is not convertible to Int."},
      {R"([51234])", 7, ""},
      {R"("51234")", 7, ""},
      {R"({"ipcListenPort":)", 7, "-"},
      {"not json", 7, "-"},
      {std::string(5000, '[') + std::string(5000, ']'), 7, "-"},
  };
  std::filesystem::create_directories(folder_);
  for (const Case& c : cases) {
    log_.Clear();
    WriteFileBytes(file_, c.content);
    port_.mPort = 7;
    port_.LoadPort();
    EXPECT_EQ(port_.mPort, c.port) << c.content;
    if (c.error == "-") {
      EXPECT_FALSE(log_.HasPrefix(KORVA_LOG_ERROR, kError)) << c.content << "\n" << log_.Dump();
    } else {
      EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, kError + c.error)) << c.content << "\n"
                                                                     << log_.Dump();
    }
    const std::string taken = "Load upgrade current port from disk port:" + std::to_string(c.port);
    EXPECT_EQ(log_.Has(KORVA_LOG_INFO, taken), c.port != 7) << c.content;
  }
}
