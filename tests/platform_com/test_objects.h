/*
 * Declares IAlpha and IBeta, which TwoFaced implements through ComObject, and IGamma, which no
 * class here implements. Each interface_id specialization ties an interface to its IID. TwoFaced's
 * private destructor stops outside code from deleting it directly, and it sets the optional flag
 * it was given.
 */
#pragma once

// A COM object with two interfaces of its own, which reports its destruction.

#include <atomic>

#include "platform/com/com_object.h"

struct IAlpha : IUnknown {
  virtual int alpha() = 0;

 protected:
  ~IAlpha() = default;
};

struct IBeta : IUnknown {
  virtual int beta() = 0;

 protected:
  ~IBeta() = default;
};

// Implemented by nobody.
struct IGamma : IUnknown {
 protected:
  ~IGamma() = default;
};

inline constexpr IID IID_IAlpha = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr IID IID_IBeta = {0x1, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 9}};
inline constexpr IID IID_IGamma = {0x9, 0x9, 0x9, {9, 9, 9, 9, 9, 9, 9, 9}};

template <>
struct interface_id<IAlpha> {
  static constexpr const IID& value = IID_IAlpha;
};
template <>
struct interface_id<IBeta> {
  static constexpr const IID& value = IID_IBeta;
};
template <>
struct interface_id<IGamma> {
  static constexpr const IID& value = IID_IGamma;
};

class TwoFaced final : public ComObject<IAlpha, IBeta> {
 public:
  explicit TwoFaced(std::atomic<bool>* destroyed = nullptr) : destroyed(destroyed) {}
  int alpha() override { return 1; }
  int beta() override { return 2; }

 private:
  ~TwoFaced() override {
    if (destroyed) *destroyed = true;
  }
  std::atomic<bool>* destroyed;
};

// The object's reference count, seen from outside.
inline ULONG refs(IUnknown* object) {
  // The AddRef and Release pair leaves the count as it was, so the result is the current count;
  // for example, it is 1 when only the caller holds the object.
  object->AddRef();
  return object->Release();
}
