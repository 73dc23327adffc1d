#include "platform/TraceProvider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/TempDir.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TraceProviderTest, WritesEnabledEventsAsJsonLinesInFieldOrder) {
  TempDir temp;
  const std::string file = temp.Sub("trace.jsonl");
  TraceProvider provider("P", "{guid}");
  EXPECT_FALSE(provider.IsEnabled(1));
  provider.Write("Early", 1, 0, {});
  ASSERT_TRUE(provider.Register(file, 4));
  EXPECT_TRUE(provider.IsEnabled(4));
  EXPECT_FALSE(provider.IsEnabled(5));
  provider.Write("Verbose", 5, 1, {TraceProvider::Text("Function", "skipped")});
  provider.Write("Comm", 4, 2,
                 {TraceProvider::Text("Function", "In\"it"), TraceProvider::Unsigned("Id", 7),
                  TraceProvider::Signed("timeout", -30000000),
                  TraceProvider::Hex64("clientPort", 0xAB), TraceProvider::Hex32("flags", 0x10),
                  TraceProvider::Status("status", static_cast<int32_t>(0xC000000D)),
                  TraceProvider::WideText("name", u"Vundo\u00e9\xD800")});
  provider.Unregister();
  provider.Write("Late", 1, 0, {});
  EXPECT_EQ(ReadAll(file),
            "{\"provider\":\"P\",\"event\":\"Comm\",\"level\":4,\"opcode\":2,\"fields\":{"
            "\"Function\":\"In\\\"it\",\"Id\":7,\"timeout\":-30000000,"
            "\"clientPort\":\"0x00000000000000AB\",\"flags\":\"0x00000010\","
            "\"status\":\"0xC000000D\",\"name\":\"Vundo\u00e9\xEF\xBF\xBD\"}}\n");
}

TEST(TraceProviderTest, UnopenableFileMeansNoSession) {
  TraceProvider provider("P", "{guid}");
  EXPECT_FALSE(provider.Register("/nonexistent-folder/trace", 5));
  EXPECT_FALSE(provider.IsEnabled(1));
  provider.Write("Nothing", 1, 0, {});
}

}  // namespace
