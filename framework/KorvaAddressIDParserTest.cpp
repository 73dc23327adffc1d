#include "framework/KorvaAddressIDParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using korva::KorvaAddressIDParser;

struct AddressCase {
  std::string own_id;
  std::string address;
  bool local;
  bool process_only;
  std::string process_id;
  std::string module_key;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << "[" << c.address << "] in [" << c.own_id << "]";
}

class KorvaAddressIDParserTest : public testing::TestWithParam<AddressCase> {};

TEST_P(KorvaAddressIDParserTest, Parses) {
  const AddressCase& c = GetParam();
  KorvaAddressIDParser parser(c.own_id);
  EXPECT_TRUE(parser.Parse(c.address));
  EXPECT_EQ(parser.IsLocal(), c.local);
  EXPECT_EQ(parser.IsProcessOnly(), c.process_only);
  EXPECT_EQ(parser.GetProcessId(), c.process_id);
  EXPECT_EQ(parser.GetModuleKey(), c.module_key);
}

INSTANTIATE_TEST_SUITE_P(
    Master, KorvaAddressIDParserTest,
    testing::Values(AddressCase{"", "m", true, false, "", "m"},
                    AddressCase{"", "", true, false, "", "."},
                    AddressCase{"", ".m", true, false, "", "m"},
                    AddressCase{"", "3.m", false, false, "3", "3.m"},
                    AddressCase{"", "3.", false, true, "3", "3."},
                    AddressCase{"", ".", true, true, "", "."},
                    AddressCase{"", "..", true, true, "", "."},
                    AddressCase{"", "3.m.p", false, false, "3", "3.m"}));

INSTANTIATE_TEST_SUITE_P(
    Slave, KorvaAddressIDParserTest,
    testing::Values(AddressCase{"3", "3.m", true, false, "3", "3.m"},
                    AddressCase{"3", "3.", true, true, "3", "3."},
                    AddressCase{"3", "m", false, false, "", "m"},
                    AddressCase{"3", "4.m", false, false, "4", "4.m"},
                    AddressCase{"3", "3.u.p", true, false, "3", "3.u"},
                    AddressCase{"3", "", false, false, "", "."},
                    AddressCase{"3", "03.m", false, false, "03", "03.m"},
                    AddressCase{"3", ".m", false, false, "", "m"},
                    // A one-part address equal to the own id is local.
                    AddressCase{"7", "7", true, false, "", "7"}));

TEST(KorvaAddressIDParserReuseTest, EachParseStartsClear) {
  KorvaAddressIDParser parser("3");
  parser.Parse("3.");
  ASSERT_TRUE(parser.IsProcessOnly());
  parser.Parse("m");
  EXPECT_FALSE(parser.IsLocal());
  EXPECT_FALSE(parser.IsProcessOnly());
  EXPECT_EQ(parser.GetProcessId(), "");
  EXPECT_EQ(parser.GetModuleKey(), "m");
}

}  // namespace
