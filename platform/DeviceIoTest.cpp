#include "platform/DeviceIo.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <vector>

#include "platform/DeviceEndpoint.h"
#include "platform/LastError.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

constexpr char kDevice[] = "\\\\.\\{0F00-Test}";

class DeviceIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "devices admit root clients only";
    // Echoes the input back for code 1, answers code 2 with error 31 and
    // 64 bytes of output for code 3.
    endpoint_ = DeviceEndpoint::Create(
        kDevice, [](uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>* out) {
          if (code == 2) return ERROR_GEN_FAILURE;
          *out = code == 3 ? std::vector<uint8_t>(64, 7) : input;
          return ERROR_SUCCESS;
        });
    ASSERT_NE(endpoint_, nullptr);
  }

  TempDir root_;
  ScopedRuntimeFolders folders_{root_.path()};
  std::unique_ptr<DeviceEndpoint> endpoint_;
};

TEST_F(DeviceIoTest, AControlCallCarriesInputAndOutput) {
  std::unique_ptr<DeviceIo> device = DeviceIo::Open(kDevice);
  ASSERT_NE(device, nullptr);
  const uint8_t input[3] = {1, 2, 3};
  uint8_t output[8] = {};
  uint32_t returned = 0;
  ASSERT_TRUE(device->Control(1, input, sizeof(input), output, sizeof(output), &returned));
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(std::vector<uint8_t>(output, output + 3), std::vector<uint8_t>({1, 2, 3}));
  EXPECT_TRUE(device->Control(1, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(endpoint_->admitted(), 1u);
}

TEST_F(DeviceIoTest, TheDevicesErrorAndAnOutputTooLargeAreLastErrors) {
  std::unique_ptr<DeviceIo> device = DeviceIo::Open(kDevice);
  ASSERT_NE(device, nullptr);
  uint8_t output[16];
  uint32_t returned = 0;
  EXPECT_FALSE(device->Control(2, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_FALSE(device->Control(3, nullptr, 0, output, sizeof(output), &returned));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(returned, sizeof(output));
  EXPECT_FALSE(device->Control(1, nullptr, DeviceIo::kMaxInput + 1, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DeviceIoTest, MissingDevicesAndOddPathsFailToOpen) {
  EXPECT_EQ(DeviceIo::Open("\\\\.\\NoSuchDevice"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  for (const char* path : {"NoPrefix", "\\\\.\\", "\\\\.\\..", "\\\\.\\a/b", "\\\\.\\a b"}) {
    EXPECT_EQ(DeviceIo::Open(path), nullptr) << path;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << path;
  }
  EXPECT_EQ(DeviceEndpoint::Create(kDevice, nullptr), nullptr);  // served already
}

TEST_F(DeviceIoTest, AClientThatIsNotRootIsRefused) {
  bool served = true;
  // The raw system call changes the ids of this one thread only.
  std::thread nobody([&] {
    if (syscall(SYS_setresuid, 65534, 65534, 65534) != 0) return;
    std::unique_ptr<DeviceIo> device = DeviceIo::Open(kDevice);
    // The socket's mode keeps others out, or the endpoint closes them.
    served = device && device->Control(1, nullptr, 0, nullptr, 0, nullptr);
  });
  nobody.join();
  EXPECT_FALSE(served);
  EXPECT_EQ(endpoint_->admitted(), 0u);
}

}  // namespace
