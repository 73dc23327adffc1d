#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "security/SensitiveDataContainer.h"
#include "support/LogCapture.h"

namespace {

using korva::sdk::SensitiveDataContainer;

const std::string kKey(32, 'K');

std::vector<uint8_t> Bytes(size_t count, uint8_t first = 1) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST(SensitiveDataContainerTest, RoundTripWipesTheSourceAndCachesThePlaintext) {
  SensitiveDataContainer box(kKey);
  const std::vector<uint8_t> original = Bytes(16);
  std::vector<uint8_t> source = original;
  ASSERT_TRUE(box.SetPlainData(source.data(), source.size(), true));
  EXPECT_TRUE(std::all_of(source.begin(), source.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(box.GetCipherText().size(), 12u + 16u + 16u);

  size_t length = 0;
  const uint8_t* plain = box.GetPlainData(length);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(plain, plain + length), original);
  size_t again = 0;
  EXPECT_EQ(box.GetPlainData(again), plain);
  EXPECT_EQ(again, 16u);

  // Without the wipe flag the caller keeps its bytes.
  std::vector<uint8_t> kept = Bytes(5);
  ASSERT_TRUE(box.SetPlainData(kept.data(), kept.size(), false));
  EXPECT_EQ(kept, Bytes(5));
}

TEST(SensitiveDataContainerTest, EmptyContainerGivesNullAndLeavesTheLength) {
  SensitiveDataContainer box(kKey);
  size_t length = 77;
  EXPECT_EQ(box.GetPlainData(length), nullptr);
  EXPECT_EQ(length, 77u);
}

TEST(SensitiveDataContainerTest, TwoStoresOfTheSameDataDifferAndCarryOver) {
  SensitiveDataContainer first(kKey);
  std::vector<uint8_t> data = Bytes(40);
  ASSERT_TRUE(first.SetPlainData(data.data(), data.size(), false));
  const std::vector<uint8_t> one = first.GetCipherText();
  ASSERT_TRUE(first.SetPlainData(data.data(), data.size(), false));
  const std::vector<uint8_t> two = first.GetCipherText();
  EXPECT_NE(one, two);
  EXPECT_NE(std::vector<uint8_t>(one.begin(), one.begin() + 12),
            std::vector<uint8_t>(two.begin(), two.begin() + 12));

  // A text of one container opens in another under the same key.
  SensitiveDataContainer second(kKey);
  second.SetCipherText(one.data(), one.size());
  size_t length = 0;
  const uint8_t* plain = second.GetPlainData(length);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(plain, plain + length), data);
}

TEST(SensitiveDataContainerTest, ChangedTextFailsToOpen) {
  SensitiveDataContainer box(kKey);
  std::vector<uint8_t> data = Bytes(32);
  ASSERT_TRUE(box.SetPlainData(data.data(), data.size(), false));
  const std::vector<uint8_t> sealed = box.GetCipherText();

  // A flipped bit in nonce, cipher text or tag; a cut text; another key.
  for (size_t at : {size_t{0}, size_t{12}, sealed.size() - 1}) {
    std::vector<uint8_t> changed = sealed;
    changed[at] ^= 0x01;
    SensitiveDataContainer other(kKey);
    other.SetCipherText(changed.data(), changed.size());
    LogCapture log;
    size_t length = 5;
    EXPECT_EQ(other.GetPlainData(length), nullptr) << "byte " << at;
    EXPECT_EQ(length, 5u);
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SensitiveDataContainer failed to decrypt data"));
    // The text stays for another try.
    EXPECT_EQ(other.GetCipherText(), changed);
  }
  SensitiveDataContainer cut(kKey);
  cut.SetCipherText(sealed.data(), 20);
  size_t length = 0;
  EXPECT_EQ(cut.GetPlainData(length), nullptr);
  SensitiveDataContainer otherKey(std::string(32, 'L'));
  otherKey.SetCipherText(sealed.data(), sealed.size());
  EXPECT_EQ(otherKey.GetPlainData(length), nullptr);
}

TEST(SensitiveDataContainerTest, RefusesBadKeysAndOversizedData) {
  std::vector<uint8_t> data = Bytes(16);
  {
    LogCapture log;
    SensitiveDataContainer empty("");
    EXPECT_FALSE(empty.SetPlainData(data.data(), data.size(), true));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SensitiveDataContainer not initialized!"));
    EXPECT_EQ(data, Bytes(16));
  }
  SensitiveDataContainer shortKey(std::string(31, 'K'));
  EXPECT_FALSE(shortKey.SetPlainData(data.data(), data.size(), true));
  EXPECT_EQ(data, Bytes(16));

  SensitiveDataContainer box(kKey);
  std::vector<uint8_t> largest(SensitiveDataContainer::kMaxPlainLength, 0x42);
  ASSERT_TRUE(box.SetPlainData(largest.data(), largest.size(), false));
  std::vector<uint8_t> tooLarge(SensitiveDataContainer::kMaxPlainLength + 1, 0x42);
  EXPECT_FALSE(box.SetPlainData(tooLarge.data(), tooLarge.size(), true));
  // The failed store dropped what was held and left the caller's bytes.
  EXPECT_TRUE(box.GetCipherText().empty());
  EXPECT_EQ(tooLarge[0], 0x42);
}

TEST(SensitiveDataContainerTest, ClearForgetsTextAndPlaintext) {
  SensitiveDataContainer box(kKey);
  std::vector<uint8_t> data = Bytes(8);
  ASSERT_TRUE(box.SetPlainData(data.data(), data.size(), false));
  size_t length = 0;
  ASSERT_NE(box.GetPlainData(length), nullptr);
  box.Clear();
  EXPECT_TRUE(box.GetCipherText().empty());
  EXPECT_EQ(box.GetPlainData(length), nullptr);
}

}  // namespace
