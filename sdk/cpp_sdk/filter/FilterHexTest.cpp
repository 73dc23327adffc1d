#include "filter/FilterHex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(FilterHexTest, DigitsAndValues) {
  EXPECT_EQ(filter_hex_digit(0x0A, 0), 'a');
  EXPECT_EQ(filter_hex_digit(0x0A, 1), 'A');
  EXPECT_EQ(filter_hex_digit(0xF3, 0), '3');  // only the low four bits count
  EXPECT_EQ(filter_hex_value('0'), 0);
  EXPECT_EQ(filter_hex_value('9'), 9);
  EXPECT_EQ(filter_hex_value('a'), 10);
  EXPECT_EQ(filter_hex_value('F'), 15);
  EXPECT_EQ(filter_hex_value('g'), 255);
  EXPECT_EQ(filter_hex_value(' '), 255);
}

TEST(FilterHexTest, BytesToHexNeedsRoomForTheTerminator) {
  const unsigned char data[] = {0x01, 0xAB, 0xFF};
  char out[8] = "xxxxxxx";
  EXPECT_EQ(filter_bytes_to_hex(out, 7, data, 3, 0), 6);
  EXPECT_STREQ(out, "01abff");
  EXPECT_EQ(filter_bytes_to_hex(out, 7, data, 3, 1), 6);
  EXPECT_STREQ(out, "01ABFF");

  std::fill(out, out + 8, 'x');
  EXPECT_EQ(filter_bytes_to_hex(out, 6, data, 3, 0), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
  // No room at all: nothing is written.
  out[0] = 'x';
  EXPECT_EQ(filter_bytes_to_hex(out, 0, data, 3, 0), 0);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(filter_bytes_to_hex(out, 8, data, 0, 0), 0);
  EXPECT_STREQ(out, "");
}

TEST(FilterHexTest, HexToBytesSkipsSpacesBeforePairs) {
  struct Case {
    const char* text;
    int capacity;
    int result;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"0A 1B  2C", 8, 3, {0x0A, 0x1B, 0x2C}},
      {"  ff00", 8, 2, {0xFF, 0x00}},
      {"", 8, 0, {}},
      {"0A ", 8, -1, {}},       // spaces at the very end
      {"   ", 8, -1, {}},
      {"0A1", 8, -1, {}},       // missing second digit
      {"0A 1 B", 8, -1, {}},    // a space inside a pair
      {"0G", 8, -1, {}},
      {"0A1B2C", 2, -1, {}},    // a pair beyond the capacity
      {"0A1B", 2, 2, {0x0A, 0x1B}},
  };
  for (const Case& c : cases) {
    unsigned char out[8] = {};
    ASSERT_EQ(filter_hex_to_bytes(out, c.capacity, c.text), c.result) << c.text;
    if (c.result > 0) {
      EXPECT_EQ(std::vector<unsigned char>(out, out + c.result), c.bytes) << c.text;
    }
  }
}

TEST(FilterHexTest, UintToHexWritesTheLowBytesMostSignificantFirst) {
  char out[9];
  EXPECT_EQ(filter_uint_to_hex(out, 9, 0x12AB34CDu, 4, 0), 8);
  EXPECT_STREQ(out, "12ab34cd");
  EXPECT_EQ(filter_uint_to_hex(out, 9, 0x12AB34CDu, 2, 1), 4);
  EXPECT_STREQ(out, "34CD");
  EXPECT_EQ(filter_uint_to_hex(out, 3, 0x12AB34CDu, 1, 0), 2);
  EXPECT_STREQ(out, "cd");

  out[0] = 'x';
  EXPECT_EQ(filter_uint_to_hex(out, 8, 0x12AB34CDu, 4, 0), 0);
  EXPECT_EQ(out[0], '\0');
  // Byte counts outside 1-4 are refused.
  EXPECT_EQ(filter_uint_to_hex(out, 9, 1, 0, 0), 0);
  EXPECT_EQ(filter_uint_to_hex(out, 9, 1, 5, 0), 0);
}
