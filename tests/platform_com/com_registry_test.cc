/*
 * These tests check the process-wide class registry and the per-thread initialisation behind
 * `CoCreateInstance` and `CoInitializeEx`. A class can be created only while a factory is
 * registered for it. The factory answers the interface request. Argument errors come back as their
 * own failure codes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "tests/platform_com/test_objects.h"

namespace {

constexpr CLSID CLSID_TwoFaced = {0xC1, 0x5, 0x5, {0, 0, 0, 0, 0, 0, 0, 1}};

TEST(ComRegistry, CreatesRegisteredClassesOnly) {
  // `out` starts non-null so the check below shows that failed creation writes null.
  void* out = &out;
  EXPECT_EQ(CoCreateInstance(CLSID_TwoFaced, nullptr, CLSCTX_ALL, IID_IAlpha, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);

  // The factory adopts the new object with `Attach`. The only reference that survives is the one
  // `QueryInterface` adds, which is why the count below is 1.
  com_register_class(CLSID_TwoFaced, [](REFIID iid, void** ppv) {
    CComPtr<IAlpha> object;
    object.Attach(new TwoFaced);
    return object->QueryInterface(iid, ppv);
  });
  CComPtr<IBeta> beta;
  ASSERT_EQ(CoCreateInstance(CLSID_TwoFaced, nullptr, CLSCTX_ALL, IID_IBeta,
                             reinterpret_cast<void**>(&beta)),
            S_OK);
  EXPECT_EQ(beta->beta(), 2);
  EXPECT_EQ(refs(beta), 1u);
  EXPECT_EQ(CoCreateInstance(CLSID_TwoFaced, nullptr, CLSCTX_ALL, IID_IGamma, &out), E_NOINTERFACE);
  // A non-null outer object is rejected with `E_INVALIDARG` before any object is made.
  EXPECT_EQ(CoCreateInstance(CLSID_TwoFaced, beta, CLSCTX_ALL, IID_IBeta, &out), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(CLSID_TwoFaced, nullptr, CLSCTX_ALL, IID_IBeta, nullptr), E_POINTER);

  com_unregister_class(CLSID_TwoFaced);
  EXPECT_EQ(CoCreateInstance(CLSID_TwoFaced, nullptr, CLSCTX_ALL, IID_IAlpha, &out),
            REGDB_E_CLASSNOTREG);
}

TEST(ComRegistry, InitialisationCountsPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // A repeated call on the same thread returns `S_FALSE`. A fresh thread still gets `S_OK`, even
  // with another apartment model.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  HRESULT other_thread = E_FAIL;
  std::thread([&] { other_thread = CoInitializeEx(nullptr, COINIT_MULTITHREADED); }).join();
  EXPECT_EQ(other_thread, S_OK);
  // A non-null reserved argument is refused.
  EXPECT_EQ(CoInitializeEx(&other_thread, COINIT_MULTITHREADED), E_INVALIDARG);
}

TEST(ComRegistry, FailureCodesReadAsNegativeNumbers) {
  // `HRESULT` is signed, so failure codes read as negative numbers and success codes as zero or
  // positive.
  EXPECT_EQ(E_FAIL, -2147467259);
  EXPECT_LT(E_NOINTERFACE, 0);
  EXPECT_GT(S_FALSE, 0);
}

}  // namespace
