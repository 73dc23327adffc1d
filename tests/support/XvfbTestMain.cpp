// main() of the ui test programs whose tests need real native windows: an
// Xvfb server of their own runs while the tests do, and Qt uses it (xcb).
// Listing the tests starts no server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/XvfbDisplay.h"

namespace {

class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<XvfbDisplay>();
    ASSERT_TRUE(display_->ready()) << "Xvfb did not start";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  // The QApplication lives until the process ends and keeps its connection
  // to the server, so the server stays up until then too.

 private:
  std::unique_ptr<XvfbDisplay> display_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new XvfbEnvironment);
  return RUN_ALL_TESTS();
}
