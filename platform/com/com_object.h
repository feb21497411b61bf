#pragma once

// IUnknown for a class that implements the given interfaces: one atomic reference count for
// the object, and QueryInterface over the list, whose first interface is the object's identity.
// Objects start with one reference, their creator's, and delete themselves on the last Release.

#include <atomic>
#include <tuple>

#include "platform/com/com.h"

template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<Identity*>(this));
    } else {
      ((iid == interface_id<Interfaces>::value && (*ppv = static_cast<Interfaces*>(this))) || ...);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ref_count.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG count = ref_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  using Identity = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  std::atomic<ULONG> ref_count{1};
};
