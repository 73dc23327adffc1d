#include "platform/ConsoleControl.h"

#include <gtest/gtest.h>

#include <csignal>

#include "support/ProgramRun.h"

namespace {

// A library that started the routing's signal thread may be unloaded by its
// loader; the thread and the signal handler must still be there for the
// next signal.
TEST(ConsoleControlTest, ALibrarysRoutingOutlivesItsUnload) {
  const ProgramRun run = RunProgram({KORVA_CONSOLE_HANDLER_UNLOAD, KORVA_TEST_CONSOLE_HANDLER});
  EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.output;
}

}  // namespace
