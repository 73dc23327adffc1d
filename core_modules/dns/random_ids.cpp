#include "random_ids.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace korva::dns {
namespace {

// Fills `size` bytes from the kernel's CSPRNG; aborts when it refuses.
void Draw(void* out, size_t size) {
  auto* bytes = static_cast<uint8_t*>(out);
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      if (errno != EINTR) std::abort();
      continue;
    }
    filled += static_cast<size_t>(got);
  }
}

}  // namespace

RandomIds::RandomIds() {
  void* page = mmap(nullptr, sizeof(Batch), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
  if (page == MAP_FAILED) return;
  if (madvise(page, sizeof(Batch), MADV_WIPEONFORK) != 0) {
    munmap(page, sizeof(Batch));
    return;
  }
  batch_ = static_cast<Batch*>(page);  // zero-filled: left == 0
}

RandomIds::~RandomIds() {
  if (batch_ != nullptr) munmap(batch_, sizeof(Batch));
}

uint16_t RandomIds::Next() {
  if (batch_ == nullptr) {
    uint16_t id;
    Draw(&id, sizeof(id));
    return id;
  }
  if (batch_->left == 0) {
    Draw(batch_->ids, sizeof(batch_->ids));
    batch_->left = kBatch;
  }
  return batch_->ids[--batch_->left];
}

}  // namespace korva::dns
