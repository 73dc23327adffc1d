// The base of every interface that crosses a module library boundary.
//
// Objects cross the boundary as interface pointers and each library frees
// its own objects through Release, so the interfaces carry no destructor
// slot: their destructors are protected and never reached through them.
#pragma once

namespace korva {

class IKoBase {
 public:
  // Slot 0: adds one reference.
  virtual void AddRef() = 0;
  // Slot 1: drops one reference; the object frees itself when none is left.
  virtual void Release() = 0;

 protected:
  ~IKoBase() = default;
};

}  // namespace korva
