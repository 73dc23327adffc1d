// A payload that counts its destructions, for tests of reference counting.
//
//   int freed = 0;
//   auto* payload = CountedPayload::Create(&freed);  // count 0
#pragma once

#include <new>

#include "korva/sdk/KoObject.h"
#include "korva/sdk/KoPayload.h"

class CountedPayload : public korva::KoPayload {
 public:
  explicit CountedPayload(int* freed) : freed_(freed) {}

  static CountedPayload* Create(int* freed) {
    return new korva::KoObject<CountedPayload>(freed);
  }

 protected:
  ~CountedPayload() { ++*freed_; }

 private:
  int* freed_;
};
