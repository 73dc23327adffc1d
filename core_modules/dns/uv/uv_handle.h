// The part that the DNS proxy's libuv handle wrappers share: the handle,
// its owner, the close slot and the close trampoline, and the release rule.
//
// The handle's `data` holds the owner exactly while the handle is
// registered with a loop and its close notification has not run. libuv
// keeps using a closed handle's memory until that notification, so an owner
// never frees a registered wrapper: it lets go of it through `UvHandlePtr`,
// which closes the handle and leaves the freeing to the close trampoline.
// After letting go the owner receives no more calls.
#pragma once

#include <uv.h>

#include <memory>
#include <type_traits>

namespace korva::dns {

using UvSlot = void (*)(void* owner);

inline void UvSlotNothing(void*) {}

template <typename H>
struct UvHandle {
  // Kept first: the trampolines find the wrapper from the handle's address.
  H handle{};
  UvSlot onClose = &UvSlotNothing;
  void* owner = nullptr;
  // Set when the owner let go of the wrapper while it was registered.
  void (*freeAfterClose)(UvHandle*) = nullptr;

  // Closes a registered handle that is not closing yet; otherwise nothing.
  void Close() {
    if (handle.data != nullptr && !IsClosing()) {
      uv_close(reinterpret_cast<uv_handle_t*>(&handle), &UvHandle::OnClosed);
    }
  }
  bool IsClosing() const { return uv_is_closing(reinterpret_cast<const uv_handle_t*>(&handle)); }
  bool IsRegistered() const { return handle.data != nullptr; }

  // The close trampoline.
  static void OnClosed(uv_handle_t* raw) {
    UvHandle* self = FromHandle(raw);
    void* closedOwner = self->handle.data;
    self->handle.data = nullptr;
    auto freeSelf = self->freeAfterClose;
    if (self->onClose) self->onClose(closedOwner);
    if (freeSelf) freeSelf(self);
  }

  template <typename Raw>
  static UvHandle* FromHandle(Raw* raw) {
    static_assert(std::is_standard_layout_v<UvHandle>);
    return reinterpret_cast<UvHandle*>(raw);
  }

  // Frees `wrapper` now when it is not registered, else after its close
  // notification; calls to the owner stop at once.
  template <typename W>
  static void Release(W* wrapper) {
    UvHandle* self = wrapper;
    if (self->handle.data == nullptr) {
      delete wrapper;
      return;
    }
    wrapper->ClearSlots();
    self->freeAfterClose = [](UvHandle* closed) { delete static_cast<W*>(closed); };
    self->Close();
  }

 protected:
  // Registers the handle's owner after a successful libuv init.
  int Registered(int rc) {
    if (rc == 0) handle.data = owner;
    return rc;
  }
};

struct UvHandleRelease {
  template <typename W>
  void operator()(W* wrapper) const {
    W::Release(wrapper);
  }
};

// An owner's hold on a wrapper.
template <typename W>
using UvHandlePtr = std::unique_ptr<W, UvHandleRelease>;

}  // namespace korva::dns
