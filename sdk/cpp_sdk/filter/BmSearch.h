// Single-pattern Boyer-Moore search with a flat serialised form.
//
// A context holds the pattern (1 to 1024 bytes), its bad-character table and
// a pointer to its good-suffix table; memory comes from the two hooks that
// `bm_set_hooks` installs (the filter layer installs its counted ones).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kBmMaxPatternLength = 1024;

// One layout in memory and in the serialised form; the pattern bytes follow
// the 528-byte head (`bm_pattern`).
struct bm_ctx {
  uint8_t nocase;          // 1: a-z folded to A-Z in pattern and text
  uint8_t reserved0;
  uint16_t length;         // m
  uint16_t bad_char[256];  // shift per (folded) byte
  uint32_t reserved1;
  uint16_t* good_suffix;   // m shifts; serialised: offset from the buffer base
};
static_assert(sizeof(bm_ctx) == 528, "serialised layout");

inline uint8_t* bm_pattern(bm_ctx* ctx) { return reinterpret_cast<uint8_t*>(ctx + 1); }
inline const uint8_t* bm_pattern(const bm_ctx* ctx) {
  return reinterpret_cast<const uint8_t*>(ctx + 1);
}

typedef void* (*bm_alloc_fn)(size_t size);
typedef void (*bm_free_fn)(void* ptr);

void bm_set_hooks(bm_alloc_fn alloc, bm_free_fn free);

// `length` is taken as 16 bits; 0 or more than 1024 bytes, or no memory: null.
bm_ctx* bm_open(const void* pattern, unsigned int length, int nocase);
// result[0] = offset of the first occurrence, result[1] = 1 when found, else
// result[1] = 0.
void bm_search(const bm_ctx* ctx, const void* text, int length, int result[2]);
void bm_close(bm_ctx* ctx);

// Bytes `bm_serialize` writes for `ctx`.
size_t bm_serialized_size(const bm_ctx* ctx);
// Writes `ctx` at `target` (8-byte aligned, `bm_serialized_size` bytes of room)
// with the good-suffix table stored as an offset from `base`; returns the size.
size_t bm_serialize(void* base, void* target, const bm_ctx* ctx);
// Turns a serialised context inside the buffer [base, base + size) back into a
// usable one in place: 0, or -1 when it does not lie wholly inside the buffer.
int bm_deserialize(bm_ctx* ctx, void* base, size_t size);
