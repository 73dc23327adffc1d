#include "vundoFlt/DrvLib.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "platform/CommPortWire.h"
#include "support/LoadedDriver.h"

namespace {

const char* const kPorts[] = {"{62d97d19-86df-4b32-b235-29c17df4545c}",
                              "{4c200106-39c1-4b78-8a68-6258dfa10ce7}"};

const std::set<std::string> kComponents = {"SystemPort", "Settings", "Net", "Process", "Filter"};

// The components in the order the trace shows them stopping.
std::vector<std::string> StopOrder(const std::vector<Json::Value>& events) {
  std::vector<std::string> order;
  for (const Json::Value& e : events) {
    const std::string event = e["event"].asString();
    const std::string function = e["fields"]["Function"].asString();
    if (function != "Stop") continue;
    if (event == "TraceLoggingFunction" && e["opcode"].asInt() == 1) {
      const std::string module = e["fields"]["Module"].asString();
      if (kComponents.count(module)) order.push_back(module);
    } else if (event == "Process" || event == "Filter") {
      order.push_back(event);
    }
  }
  return order;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class DrvLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "process events need root; run as root";
  }
};

TEST_F(DrvLibTest, LoadsWithItsPortsAndUnloadsInOrder) {
  LoadedDriver driver;
  ASSERT_EQ(driver.Load(), STATUS_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(comm_port_wire::PortsFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const char* port : kPorts) {
    ASSERT_EQ(stat((comm_port_wire::PortsFolder() + "/" + port).c_str(), &st), 0) << port;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  // The simulated device: its own pointer in its extension, and the
  // dispatch table.
  DeviceObject* device = driver.driver().deviceObject;
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name, u"\\Device\\VundoDrv");
  EXPECT_EQ(device->extension[0], device);
  const std::map<uint8_t, NTSTATUS> answers = {{IRP_MJ_CREATE, STATUS_SUCCESS},
                                               {IRP_MJ_CLOSE, STATUS_SUCCESS},
                                               {IRP_MJ_READ, STATUS_NOT_IMPLEMENTED},
                                               {IRP_MJ_WRITE, STATUS_NOT_IMPLEMENTED},
                                               {IRP_MJ_DEVICE_CONTROL, STATUS_SUCCESS}};
  for (uint8_t major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; ++major) {
    DispatchRoutine routine = driver.driver().majorFunction[major];
    auto answer = answers.find(major);
    if (answer == answers.end()) {
      EXPECT_EQ(routine, nullptr) << int(major);
      continue;
    }
    ASSERT_NE(routine, nullptr);
    Irp irp;
    irp.majorFunction = major;
    irp.ioControlCode = 0x222003;
    irp.information = 77;
    EXPECT_EQ(routine(device, &irp), answer->second);
    EXPECT_EQ(irp.status, answer->second);
    EXPECT_EQ(irp.information, 0u);
  }

  driver.Unload();
  for (const char* port : kPorts) {
    EXPECT_FALSE(Exists(comm_port_wire::PortsFolder() + "/" + port));
  }
  const std::vector<Json::Value> events = driver.trace().Read();
  EXPECT_EQ(StopOrder(events),
            (std::vector<std::string>{"SystemPort", "Settings", "Net", "Process", "Filter"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"].asString(), "Trace");
  EXPECT_EQ(events.front()["fields"]["Function"].asString(), "VundoTraceInit");
  EXPECT_EQ(events.back()["fields"]["Function"].asString(), "VundoTraceUninit");
  EXPECT_EQ(driver.trace().Find("DrvLib", "DriverUnload").size(), 1u);
  const Json::Value entry = driver.trace().Find("DrvLib", "LibDriverEntry").at(0)["fields"];
  EXPECT_EQ(entry["status"].asString(), "0x00000000");
  EXPECT_EQ(entry["deviceName"].asString(), "VundoDrv");

  // Every scope opened is closed once, with its status.
  std::map<uint64_t, int> opened;
  for (const Json::Value& e : events) {
    if (e["event"].asString() != "TraceLoggingFunction") continue;
    const uint64_t id = e["fields"]["Id"].asUInt64();
    if (e["opcode"].asInt() == 1) {
      ++opened[id];
    } else {
      EXPECT_EQ(opened[id], 1) << "closed without opening: " << id;
      --opened[id];
      EXPECT_TRUE(e["fields"].isMember("Status"));
      EXPECT_TRUE(e["fields"].isMember("Duration(us)"));
    }
  }
  for (const auto& [id, open] : opened) EXPECT_EQ(open, 0) << "scope " << id << " left open";
}

TEST_F(DrvLibTest, FailedStartRollsBackWhatHadStartedInReverse) {
  const std::map<std::string, std::vector<std::string>> cases = {
      {"Filter", {}},
      {"SystemPort", {"Filter"}},
      {"Process", {"Settings", "SystemPort", "Filter"}},
      {"Net", {"Process", "Settings", "SystemPort", "Filter"}},
  };
  for (const auto& [component, stops] : cases) {
    LoadedDriver driver;
    DrvLib::InjectStartFailure(component.c_str());
    EXPECT_EQ(driver.Load(), STATUS_UNSUCCESSFUL) << component;
    EXPECT_EQ(StopOrder(driver.trace().Read()), stops) << component;
    EXPECT_EQ(driver.driver().deviceObject, nullptr) << component;
    for (const char* port : kPorts) {
      EXPECT_FALSE(Exists(comm_port_wire::PortsFolder() + "/" + port)) << component;
    }
    const std::vector<Json::Value> events = driver.trace().Read();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["fields"]["Function"].asString(), "VundoTraceUninit") << component;
    EXPECT_EQ(driver.trace().Find("DrvLib", "LibDriverEntry").at(0)["fields"]["status"],
              "0xC0000001");
  }
}

TEST_F(DrvLibTest, WithoutTraceSessionNothingIsWrittenButScopesCount) {
  LoadedDriver driver(0);
  const uint64_t before = FunctionScope::NextId();
  ASSERT_EQ(driver.Load(), STATUS_SUCCESS);
  EXPECT_GT(FunctionScope::NextId(), before);
  driver.Unload();
  EXPECT_TRUE(driver.trace().Read().empty());
}

TEST_F(DrvLibTest, RunFolderThatCannotBeMadeFailsTheFilterStart) {
  LoadedDriver driver;
  // The ports folder's place is taken by a file.
  { std::ofstream(comm_port_wire::PortsFolder()) << "x"; }
  EXPECT_EQ(driver.Load(), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(StopOrder(driver.trace().Read()).empty());
}

}  // namespace
