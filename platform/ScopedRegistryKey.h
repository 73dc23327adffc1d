// Closes a registry key handle of RegistryStore when it goes out of scope.
#pragma once

#include "platform/RegistryStore.h"

class ScopedRegistryKey {
 public:
  ScopedRegistryKey() = default;
  ~ScopedRegistryKey() {
    if (key_ != nullptr) RegistryStore::CloseKey(key_);
  }
  ScopedRegistryKey(const ScopedRegistryKey&) = delete;
  ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;

  HKEY get() const { return key_; }
  // Where an opening call stores the handle.
  HKEY* receive() { return &key_; }

 private:
  HKEY key_ = nullptr;
};
