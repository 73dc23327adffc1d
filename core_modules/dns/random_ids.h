// Transaction ids from the kernel's CSPRNG, drawn a batch per getrandom
// call instead of a call per id. The batch sits in a page the kernel wipes
// in a forked child (MADV_WIPEONFORK), so a forked copy of the process
// draws afresh and never repeats the ids its parent still holds; where such
// a page cannot be had, every id is drawn on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korva::dns {

class RandomIds {
 public:
  RandomIds();
  ~RandomIds();
  RandomIds(const RandomIds&) = delete;
  RandomIds& operator=(const RandomIds&) = delete;

  uint16_t Next();

 private:
  static constexpr size_t kBatch = 256;
  struct Batch {
    size_t left;  // 0 after a fork (wiped) or once all are used
    uint16_t ids[kBatch];
  };

  Batch* batch_ = nullptr;  // null: no wipe-on-fork page, one draw per id
};

}  // namespace korva::dns
