#include "filter/BmSearch.h"

#include <algorithm>
#include <cstring>

namespace {

bm_alloc_fn g_alloc = nullptr;
bm_free_fn g_free = nullptr;

constexpr size_t kHeadSize = sizeof(bm_ctx);

inline uint8_t Fold(uint8_t byte) { return (byte >= 'a' && byte <= 'z') ? byte - 32 : byte; }

inline size_t RoundUp8(size_t value) { return (value + 7) & ~size_t{7}; }

void Release(void* ptr) {
  if (ptr && g_free) g_free(ptr);
}

// suff[i]: length of the longest suffix of x[0..i] that is also a suffix of x.
void ComputeSuffixes(const uint8_t* x, int m, uint16_t* suff) {
  suff[m - 1] = static_cast<uint16_t>(m);
  int g = m - 1;
  int f = m - 1;
  for (int i = m - 2; i >= 0; --i) {
    if (i > g && suff[i + m - 1 - f] < i - g) {
      suff[i] = suff[i + m - 1 - f];
    } else {
      if (i < g) g = i;
      f = i;
      while (g >= 0 && x[g] == x[g + m - 1 - f]) --g;
      suff[i] = static_cast<uint16_t>(f - g);
    }
  }
}

void ComputeGoodSuffix(int m, const uint16_t* suff, uint16_t* gs) {
  for (int i = 0; i < m; ++i) gs[i] = static_cast<uint16_t>(m);
  int j = 0;
  for (int i = m - 1; i >= 0; --i) {
    if (suff[i] != i + 1) continue;
    for (; j < m - 1 - i; ++j) {
      if (gs[j] == m) gs[j] = static_cast<uint16_t>(m - 1 - i);
    }
  }
  for (int i = 0; i <= m - 2; ++i) gs[m - 1 - suff[i]] = static_cast<uint16_t>(m - 1 - i);
}

}  // namespace

void bm_set_hooks(bm_alloc_fn alloc, bm_free_fn free) {
  g_alloc = alloc;
  g_free = free;
}

bm_ctx* bm_open(const void* pattern, unsigned int length, int nocase) {
  const uint16_t m = static_cast<uint16_t>(length);
  if (m > kBmMaxPatternLength || !g_alloc) return nullptr;
  auto* ctx = static_cast<bm_ctx*>(g_alloc(kHeadSize + m));
  if (!ctx) return nullptr;
  memset(ctx, 0, kHeadSize);
  if (m == 0 || !pattern) {
    Release(ctx);
    return nullptr;
  }
  ctx->good_suffix = static_cast<uint16_t*>(g_alloc(2 * size_t{m}));
  auto* suff = static_cast<uint16_t*>(g_alloc(2 * size_t{m}));
  if (!ctx->good_suffix || !suff) {
    Release(suff);
    Release(ctx->good_suffix);
    Release(ctx);
    return nullptr;
  }
  ctx->length = m;
  ctx->nocase = nocase ? 1 : 0;
  uint8_t* x = bm_pattern(ctx);
  const auto* src = static_cast<const uint8_t*>(pattern);
  for (int i = 0; i < m; ++i) x[i] = ctx->nocase ? Fold(src[i]) : src[i];

  for (uint16_t& shift : ctx->bad_char) shift = m;
  for (int j = 0; j < m - 1; ++j) ctx->bad_char[x[j]] = static_cast<uint16_t>(m - 1 - j);

  ComputeSuffixes(x, m, suff);
  ComputeGoodSuffix(m, suff, ctx->good_suffix);
  Release(suff);
  return ctx;
}

void bm_search(const bm_ctx* ctx, const void* text, int length, int result[2]) {
  result[1] = 0;
  if (!ctx || !text) return;
  const int m = ctx->length;
  if (m == 0 || length < m) return;
  const uint8_t* x = bm_pattern(ctx);
  const auto* y = static_cast<const uint8_t*>(text);
  const bool nocase = ctx->nocase != 0;
  int j = 0;
  while (j <= length - m) {
    int i = m - 1;
    uint8_t c = 0;
    for (; i >= 0; --i) {
      c = nocase ? Fold(y[j + i]) : y[j + i];
      if (c != x[i]) break;
    }
    if (i < 0) {
      result[0] = j;
      result[1] = 1;
      return;
    }
    j += std::max<int>(ctx->good_suffix[i], ctx->bad_char[c] - m + 1 + i);
  }
}

void bm_close(bm_ctx* ctx) {
  if (!ctx) return;
  Release(ctx->good_suffix);
  Release(ctx);
}

size_t bm_serialized_size(const bm_ctx* ctx) {
  if (!ctx) return 0;
  return RoundUp8(RoundUp8(kHeadSize + ctx->length) + 2 * size_t{ctx->length});
}

size_t bm_serialize(void* base, void* target, const bm_ctx* ctx) {
  if (!base || !target || !ctx) return 0;
  const size_t m = ctx->length;
  const size_t size = bm_serialized_size(ctx);
  auto* out = static_cast<uint8_t*>(target);
  // Reserved fields and padding are written as zeros: a stored context never
  // carries stale bytes of the caller's buffer.
  memset(out, 0, size);
  auto* copy = reinterpret_cast<bm_ctx*>(out);
  copy->nocase = ctx->nocase;
  copy->length = ctx->length;
  memcpy(copy->bad_char, ctx->bad_char, sizeof(copy->bad_char));
  memcpy(bm_pattern(copy), bm_pattern(ctx), m);
  uint8_t* gs = out + RoundUp8(kHeadSize + m);
  memcpy(gs, ctx->good_suffix, 2 * m);
  const uintptr_t offset = reinterpret_cast<uintptr_t>(gs) - reinterpret_cast<uintptr_t>(base);
  memcpy(&copy->good_suffix, &offset, sizeof(offset));
  return size;
}

int bm_deserialize(bm_ctx* ctx, void* base, size_t size) {
  if (!ctx || !base) return -1;
  const auto ctx_addr = reinterpret_cast<uintptr_t>(ctx);
  const auto base_addr = reinterpret_cast<uintptr_t>(base);
  if (ctx_addr < base_addr || ctx_addr % alignof(bm_ctx) != 0) return -1;
  const uint64_t position = ctx_addr - base_addr;
  if (position > size || size - position < kHeadSize) return -1;
  // The head is readable now; the pattern must fit as well, and a length the
  // opener would refuse is refused here too.
  const uint64_t m = ctx->length;
  if (m == 0 || m > kBmMaxPatternLength || size - position - kHeadSize < m) return -1;
  uint64_t offset = 0;
  memcpy(&offset, &ctx->good_suffix, sizeof(offset));
  if (offset == 0 || offset > size || size - offset < 2 * m || offset % alignof(uint16_t) != 0) {
    return -1;
  }
  auto* gs = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(base) + offset);
  // A zero shift would never advance the search.
  for (uint64_t i = 0; i < m; ++i) {
    if (gs[i] == 0) return -1;
  }
  ctx->good_suffix = gs;
  return 0;
}
