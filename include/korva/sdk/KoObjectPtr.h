// An owning pointer to an object with AddRef and Release (any of the module
// interfaces, or KoPayload).
//
// Taking a raw pointer adds a reference; a move hands the reference over and
// leaves the source empty; assignment adds a reference to the new object
// before it releases the old one, so assigning the object already held
// changes no count. The destructor releases the object.
#pragma once

#include <type_traits>

namespace korva {

template <typename T>
class KoObjectPtr {
 public:
  KoObjectPtr() = default;
  // Implicit, as COM pointers are: taking a raw pointer takes a reference.
  KoObjectPtr(T* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  KoObjectPtr(const KoObjectPtr& other) : KoObjectPtr(other.object_) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  KoObjectPtr(const KoObjectPtr<U>& other) : KoObjectPtr(other.Get()) {}
  KoObjectPtr(KoObjectPtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }

  virtual ~KoObjectPtr() {
    T* object = object_;
    object_ = nullptr;
    if (object != nullptr) object->Release();
  }

  KoObjectPtr& operator=(const KoObjectPtr& other) {
    if (other.object_ == object_) return *this;
    if (other.object_ != nullptr) other.object_->AddRef();
    Replace(other.object_);
    return *this;
  }
  KoObjectPtr& operator=(KoObjectPtr&& other) noexcept {
    if (&other == this) return *this;
    T* object = other.object_;
    other.object_ = nullptr;
    Replace(object);
    return *this;
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  // Holds `object` (whose reference the caller has taken) and drops the
  // reference to the object held before.
  void Replace(T* object) {
    T* old = object_;
    object_ = object;
    if (old != nullptr) old->Release();
  }

  T* object_ = nullptr;
};

}  // namespace korva
