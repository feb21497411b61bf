#pragma once

// The core of COM as the bridge uses it: result codes, interface identities, the IUnknown
// contract and object creation through a process-wide registry of classes.

#include <cstdint>
#include <functional>

using HRESULT = int32_t;
using ULONG = uint32_t;
using BOOL = bool;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

extern const IID IID_IUnknown;

// The identity of interface T, so that templates (CComQIPtr) can ask for T by its type.
template <class T>
struct interface_id;

template <>
struct interface_id<IUnknown> {
  static constexpr const IID& value = IID_IUnknown;
};

enum COINIT { COINIT_APARTMENTTHREADED = 2, COINIT_MULTITHREADED = 0 };

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// S_OK on the first call of a thread, S_FALSE on later ones.
HRESULT CoInitializeEx(void* reserved, uint32_t coinit);

// Creates an object of a registered class and hands out its interface iid.
// REGDB_E_CLASSNOTREG when no such class is registered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** ppv);

// Creates one object and hands out its interface iid, as CoCreateInstance promises.
using ComClassFactory = std::function<HRESULT(REFIID iid, void** ppv)>;

void com_register_class(REFCLSID clsid, ComClassFactory factory);
void com_unregister_class(REFCLSID clsid);
