#include "korva/sdk/KoObjectPtr.h"

#include <gtest/gtest.h>

#include <utility>

#include "korva/sdk/IKoPayload.h"
#include "support/CountedPayload.h"

namespace {

using korva::IKoPayload;
using korva::KoObjectPtr;

TEST(KoObjectPtrTest, TakenAndDroppedFreesOnce) {
  int freed = 0;
  {
    KoObjectPtr<IKoPayload> ptr(CountedPayload::Create(&freed));
    EXPECT_TRUE(ptr);
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);

  KoObjectPtr<IKoPayload> empty(nullptr);
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.Get(), nullptr);
}

TEST(KoObjectPtrTest, CopiesShareTheObject) {
  int freed = 0;
  auto* first = new KoObjectPtr<IKoPayload>(CountedPayload::Create(&freed));
  {
    KoObjectPtr<IKoPayload> copy(*first);
    EXPECT_EQ(copy.Get(), first->Get());
    KoObjectPtr<IKoPayload> assigned;
    assigned = copy;
    delete first;
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

TEST(KoObjectPtrTest, MoveHandsTheReferenceOver) {
  int freed = 0;
  {
    KoObjectPtr<IKoPayload> source(CountedPayload::Create(&freed));
    IKoPayload* object = source.Get();
    KoObjectPtr<IKoPayload> moved(std::move(source));
    EXPECT_EQ(source.Get(), nullptr);
    EXPECT_EQ(moved.Get(), object);

    KoObjectPtr<IKoPayload> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.Get(), nullptr);
    EXPECT_EQ(assigned.Get(), object);
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

TEST(KoObjectPtrTest, AssignmentReleasesTheOldObject) {
  int freed_old = 0;
  int freed_new = 0;
  KoObjectPtr<IKoPayload> ptr(CountedPayload::Create(&freed_old));
  {
    KoObjectPtr<IKoPayload> other(CountedPayload::Create(&freed_new));
    ptr = other;
    EXPECT_EQ(freed_old, 1);
  }
  EXPECT_EQ(freed_new, 0);

  int freed_third = 0;
  ptr = KoObjectPtr<IKoPayload>(CountedPayload::Create(&freed_third));  // move assignment
  EXPECT_EQ(freed_new, 1);
  ptr = nullptr;
  EXPECT_EQ(freed_third, 1);
}

TEST(KoObjectPtrTest, AssigningTheHeldObjectChangesNoCount) {
  int freed = 0;
  {
    KoObjectPtr<IKoPayload> ptr(CountedPayload::Create(&freed));
    KoObjectPtr<IKoPayload>& self = ptr;
    ptr = self;
    ptr = std::move(self);
    EXPECT_TRUE(ptr);
    KoObjectPtr<IKoPayload> same(ptr.Get());
    ptr = same;
    same = std::move(ptr);  // both held the object: one reference less
    EXPECT_EQ(freed, 0);
    EXPECT_FALSE(ptr);
  }
  EXPECT_EQ(freed, 1);
}

TEST(KoObjectPtrTest, ConvertsToAPointerOfTheInterface) {
  int freed = 0;
  {
    KoObjectPtr<CountedPayload> concrete(CountedPayload::Create(&freed));
    KoObjectPtr<IKoPayload> general(concrete);
    concrete = KoObjectPtr<CountedPayload>();
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

}  // namespace
