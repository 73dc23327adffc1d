#include "korva/ref_count.h"

#include <cstdio>
#include <cstdlib>

namespace korva {
namespace {

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

uint32_t RefCount::add_ref() {
  const int32_t previous = count_.fetch_add(1);
  if (static_cast<uint32_t>(previous) >= 2147483647u) {
    count_.fetch_sub(1);
    fail("IKoBase::AddRef: refcount has overflowed");
  }
  return static_cast<uint32_t>(previous) + 1;
}

bool RefCount::release() {
  const int32_t previous = count_.fetch_sub(1);
  if (previous == 0) fail("IKoBase::Release called, but refcount was zero");
  return previous == 1;
}

void write_release_line() {
  std::fputs("\tref_count reached 0, object released\n", stdout);
  std::fflush(stdout);
}

}  // namespace korva
