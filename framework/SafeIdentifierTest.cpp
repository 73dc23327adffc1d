#include "framework/SafeIdentifier.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SafeIdentifierTest, RefusesWhatWouldChangeAPathAnAddressOrACommandLine) {
  for (const char* id : {"3", "ui", "product_A-1", "ÆØÅ"}) {
    EXPECT_TRUE(korva::IsSafeIdentifier(id)) << id;
  }
  using namespace std::string_literals;
  for (const std::string& id : {""s, "."s, ".."s, "3.m"s, "a/b"s, "a\\b"s, "a\0b"s, "a b"s,
                                "a\tb"s, "a\"b"s}) {
    EXPECT_FALSE(korva::IsSafeIdentifier(id)) << id;
  }
}

}  // namespace
