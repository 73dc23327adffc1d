// Reference counting for a class that implements one of the module
// interfaces.
//
// KoObject<T> adds the count behind T's fields and a virtual destructor
// whose slot follows T's last slot. A new object starts at zero: the first
// AddRef (usually by the KoObjectPtr that takes it) makes it one, and the
// Release that brings the count to zero or below deletes the object, so a
// new object released once without any AddRef is freed as well. The count is
// atomic; nothing else is synchronised.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace korva {

template <typename T>
class KoObject : public T {
 public:
  template <typename... Args>
  explicit KoObject(Args&&... args) : T(std::forward<Args>(args)...) {}
  virtual ~KoObject() = default;
  KoObject(const KoObject&) = delete;
  KoObject& operator=(const KoObject&) = delete;

  void AddRef() override { ref_count_.fetch_add(1, std::memory_order_relaxed); }

  void Release() override {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) delete this;
  }

 private:
  std::atomic<int32_t> ref_count_{0};
};

}  // namespace korva
