#pragma once

// Counted interface pointers: the one place where references are taken and given back.

#include <cstddef>
#include <memory>
#include <type_traits>

#include "platform/com/com.h"

template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(std::nullptr_t) {}
  CComPtr(T* pointer) : p(pointer) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~CComPtr() { Release(); }

  CComPtr& operator=(T* pointer) {
    if (pointer) pointer->AddRef();
    Attach(pointer);
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) Attach(other.Detach());
    return *this;
  }

  // Adopts a reference the caller already owns.
  void Attach(T* pointer) {
    T* old = p;
    p = pointer;
    if (old) old->Release();
  }
  // Hands the reference over to the caller.
  T* Detach() {
    T* pointer = p;
    p = nullptr;
    return pointer;
  }
  void Release() {
    if (T* old = Detach()) old->Release();
  }

  // For out parameters: gives back what it held, so that the callee can write a new pointer.
  T** operator&() {
    Release();
    return &p;
  }
  T* operator->() const { return p; }
  operator T*() const { return p; }
  bool operator==(std::nullptr_t) const { return p == nullptr; }

  T* p = nullptr;
};

// Takes its interface from any other interface of the object through QueryInterface; null
// when the object does not offer it.
template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() = default;
  CComQIPtr(std::nullptr_t) {}
  CComQIPtr(const CComQIPtr& other) : CComPtr<T>(other.p) {}
  template <class U>
  CComQIPtr(U* pointer) {
    *this = pointer;
  }
  template <class U>
  CComQIPtr(const CComPtr<U>& other) {
    *this = other.p;
  }

  CComQIPtr& operator=(const CComQIPtr& other) {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  template <class U>
  CComQIPtr& operator=(U* pointer) {
    static_assert(std::is_base_of_v<IUnknown, U>);
    if constexpr (std::is_same_v<T, U>) {
      CComPtr<T>::operator=(pointer);
    } else {
      T* queried = nullptr;
      if (!pointer || pointer->QueryInterface(interface_id<T>::value,
                                              reinterpret_cast<void**>(&queried)) != S_OK) {
        queried = nullptr;
      }
      this->Attach(queried);
    }
    return *this;
  }
  template <class U>
  CComQIPtr& operator=(const CComPtr<U>& other) {
    return *this = other.p;
  }
};
