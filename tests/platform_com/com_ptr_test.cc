/*
 * These tests pin down the reference counting of `CComPtr` and `CComQIPtr` around one `TwoFaced`
 * object. The fixture creates the object once. Its destructor checks that the last release reaches
 * zero and destroys it. That makes every test leave exactly the references it found.
 */
#include "platform/com/com_ptr.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/platform_com/test_objects.h"

namespace {

// Holds the creation reference, so that every count below is the pointers' own plus one.
class ComPtrTest : public testing::Test {
 protected:
  // Releasing the creation reference must return 0 and set `destroyed`; a pointer left holding a
  // reference fails here.
  ~ComPtrTest() override {
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(destroyed);
  }
  std::atomic<bool> destroyed{false};
  TwoFaced* object = new TwoFaced(&destroyed);
  IAlpha* alpha = object;
};

TEST_F(ComPtrTest, CopiesTakeReferencesAndMovesHandThemOver) {
  {
    CComPtr<IAlpha> a(alpha);
    EXPECT_EQ(refs(alpha), 2u);
    CComPtr<IAlpha> b(a);
    EXPECT_EQ(refs(alpha), 3u);
    // A move transfers the reference rather than adding one, so the count stays 3 and b becomes
    // null.
    CComPtr<IAlpha> c(std::move(b));
    EXPECT_EQ(refs(alpha), 3u);
    EXPECT_EQ(b, nullptr);
    c = a;
    // Self-assignment must not drop the only reference c holds; the count stays 3.
    c = c;
    EXPECT_EQ(refs(alpha), 3u);
    b = std::move(c);
    EXPECT_EQ(refs(alpha), 3u);
    a = nullptr;
    EXPECT_EQ(refs(alpha), 2u);
    EXPECT_EQ(b->alpha(), 1);
  }
  // Leaving the scope releases b, the last pointer still holding a reference, so the count falls
  // back to 1.
  EXPECT_EQ(refs(alpha), 1u);
}

TEST_F(ComPtrTest, AttachAdoptsAndDetachHandsOut) {
  // `Attach` adopts without adding a reference, so this `AddRef` gives it one to own: count 2.
  alpha->AddRef();
  CComPtr<IAlpha> a;
  a.Attach(alpha);
  EXPECT_EQ(refs(alpha), 2u);
  // `Detach` hands the reference to `raw` unreleased, so the count stays 2 until `raw->Release()`.
  IAlpha* raw = a.Detach();
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(refs(alpha), 2u);
  raw->Release();
  EXPECT_EQ(refs(alpha), 1u);
}

TEST_F(ComPtrTest, OutParameterAndReleaseGiveBackWhatWasHeld) {
  CComPtr<IAlpha> a(alpha);
  // Taking the address releases what a held and leaves an empty slot, dropping the count from 2 to
  // 1.
  IAlpha** out = &a;
  EXPECT_EQ(*out, nullptr);
  EXPECT_EQ(refs(alpha), 1u);
  a = alpha;
  a.Release();
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(refs(alpha), 1u);
}

TEST_F(ComPtrTest, QiPointerAsksForItsOwnInterface) {
  CComPtr<IAlpha> a(alpha);
  CComQIPtr<IBeta> b(a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->beta(), 2);
  // b's `QueryInterface` adds a reference: fixture, a and b make 3.
  EXPECT_EQ(refs(alpha), 3u);
  CComQIPtr<IAlpha> back;
  // Assigning an `IBeta` pointer makes `back` query for `IAlpha`, which gives the same `alpha`
  // pointer and a fourth reference.
  back = b.p;
  EXPECT_EQ(back.p, alpha);
  EXPECT_EQ(refs(alpha), 4u);
}

TEST_F(ComPtrTest, QiPointerIsNullWhenTheInterfaceIsNotOffered) {
  CComQIPtr<IGamma> gamma(alpha);
  EXPECT_EQ(gamma, nullptr);
  void* out = alpha;
  // `out` starts non-null, so this shows that a refused query still writes null.
  EXPECT_EQ(alpha->QueryInterface(IID_IGamma, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  CComQIPtr<IBeta> none(static_cast<IAlpha*>(nullptr));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(refs(alpha), 1u);
}

TEST_F(ComPtrTest, EveryInterfaceGivesTheSameIdentity) {
  CComQIPtr<IBeta> beta(alpha);
  void* from_alpha = nullptr;
  void* from_beta = nullptr;
  ASSERT_EQ(alpha->QueryInterface(IID_IUnknown, &from_alpha), S_OK);
  ASSERT_EQ(beta->QueryInterface(IID_IUnknown, &from_beta), S_OK);
  // Asking any interface for `IUnknown` gives one pointer. Each query added a reference, hence the
  // two releases.
  EXPECT_EQ(from_alpha, from_beta);
  static_cast<IUnknown*>(from_alpha)->Release();
  static_cast<IUnknown*>(from_beta)->Release();
  EXPECT_EQ(alpha->QueryInterface(IID_IAlpha, nullptr), E_POINTER);
}

}  // namespace
