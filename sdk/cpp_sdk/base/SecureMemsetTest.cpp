#include "base/SecureMemset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

TEST(SecureMemsetTest, ZeroesExactlyTheCountedBytes) {
  unsigned char buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), 0xAB);
  // The value argument is not consulted: the bytes written are zero.
  EXPECT_EQ(SecureMemset(buffer, sizeof(buffer), 0x55, 5), 1);
  for (size_t i = 0; i < sizeof(buffer); ++i) {
    EXPECT_EQ(buffer[i], i < 5 ? 0 : 0xAB) << "byte " << i;
  }

  EXPECT_EQ(SecureMemset(buffer, sizeof(buffer), 0, sizeof(buffer)), 1);
  EXPECT_TRUE(
      std::all_of(std::begin(buffer), std::end(buffer), [](unsigned char b) { return b == 0; }));
}

TEST(SecureMemsetTest, CountZeroWritesNothing) {
  unsigned char buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(SecureMemset(buffer, sizeof(buffer), 0, 0), 1);
  EXPECT_EQ(SecureZero(buffer, 0), buffer);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 4),
            (std::vector<unsigned char>{1, 2, 3, 4}));
}

TEST(SecureMemsetTest, SecureZeroReturnsTheBuffer) {
  auto block = std::make_unique<unsigned char[]>(16 * 1024);
  std::fill(block.get(), block.get() + 16 * 1024, 0x5A);
  EXPECT_EQ(SecureZero(block.get(), 16 * 1024), block.get());
  EXPECT_TRUE(
      std::all_of(block.get(), block.get() + 16 * 1024, [](unsigned char b) { return b == 0; }));
}

TEST(SecureMemsetTest, SecureClearStringLeavesZerosInTheKeptStorage) {
  std::string empty;
  SecureClearString(empty);
  EXPECT_TRUE(empty.empty());

  std::string secret(20, 'k');
  secret.reserve(64);  // storage of its own, whatever the small-string size
  const char* storage = secret.data();
  SecureClearString(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), storage);
  EXPECT_TRUE(std::all_of(storage, storage + 20, [](char c) { return c == '\0'; }));
}
