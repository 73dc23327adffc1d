#include "base/Random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "log/LogUtils.h"

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAlphabetSize = sizeof(kAlphabet) - 1;

// Fills `value` from the kernel's generator; errno of the failure otherwise.
int KernelRandom(uint32_t* value) {
  auto* bytes = reinterpret_cast<unsigned char*>(value);
  size_t filled = 0;
  while (filled < sizeof(*value)) {
    ssize_t got = getrandom(bytes + filled, sizeof(*value) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<size_t>(got);
  }
  return 0;
}

// One seed from the platform's non-deterministic source (getrandom). Should
// the kernel refuse, the seed is whatever the value held: the engines here
// promise no secrecy, and a draw must not fail.
uint32_t DeviceSeed() {
  uint32_t seed = 0;
  if (int err = KernelRandom(&seed); err != 0) {
    KLOG_ERROR("[Random] getrandom failed, errno: %d", err);
  }
  return seed;
}

}  // namespace

namespace Random {

uint32_t GenerateSecurityRandomNumber(uint32_t min, uint32_t max) {
  if (max <= min) return min;
  uint32_t value = 0;
  int ret = RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value));
  if (ret != 1) {
    KLOG_ERROR("[Random] GenerateSecurityRandomNumber call RAND_bytes failed, Ret: %d", ret);
    if (int err = KernelRandom(&value); err != 0) {
      KLOG_ERROR("[Random] GenerateSecurityRandomNumber call getrandom failed, errno: %d", err);
      return min;
    }
  }
  const uint32_t count = max - min + 1;  // 0: the whole 32-bit range
  return count == 0 ? value : min + value % count;
}

uint32_t GenerateRandomNumber(uint32_t a, uint32_t b) {
  const uint32_t lo = a < b ? a : b;
  const uint32_t hi = a < b ? b : a;
  std::mt19937 engine(DeviceSeed());
  return std::uniform_int_distribution<uint32_t>(lo, hi)(engine);
}

std::string GenerateRandomNumberString(uint32_t a, uint32_t b) {
  const std::string value = std::to_string(GenerateRandomNumber(a, b));
  const size_t width = std::to_string(b).size();
  return value.size() >= width ? value : std::string(width - value.size(), '0') + value;
}

std::string GenerateRandomString(uint64_t length) {
  static std::mutex mutex;
  static std::mt19937 engine(DeviceSeed());
  std::uniform_int_distribution<int> index(0, kAlphabetSize - 1);
  std::string text;
  text.reserve(length);
  std::lock_guard<std::mutex> lock(mutex);
  for (uint64_t i = 0; i < length; ++i) text.push_back(kAlphabet[index(engine)]);
  return text;
}

}  // namespace Random
