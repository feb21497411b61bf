/*
 * Keeps one process-wide map from class identity to factory, guarded by a mutex. CoCreateInstance
 * looks up a factory and calls it outside the lock. CoInitializeEx only validates its arguments
 * and records the first call on each thread.
 */
#include "platform/com/com.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Orders by Data1, Data2 and Data3, then by the Data4 bytes, giving std::map the strict ordering
// that GUID lacks.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    if (std::tie(a.Data1, a.Data2, a.Data3) != std::tie(b.Data1, b.Data2, b.Data3)) {
      return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3);
    }
    return std::ranges::lexicographical_compare(a.Data4, b.Data4);
  }
};

class ClassRegistry {
 public:
  void add(REFCLSID clsid, ComClassFactory factory) {
    std::lock_guard lock(mutex);
    // Registering a class again replaces its earlier factory.
    factories[clsid] = std::move(factory);
  }
  void remove(REFCLSID clsid) {
    std::lock_guard lock(mutex);
    factories.erase(clsid);
  }
  ComClassFactory find(REFCLSID clsid) {
    std::lock_guard lock(mutex);
    auto it = factories.find(clsid);
    // An empty std::function means the class was not found, and CoCreateInstance tests for this.
    return it == factories.end() ? ComClassFactory() : it->second;
  }

 private:
  std::mutex mutex;
  std::map<CLSID, ComClassFactory, GuidLess> factories;
};

// Classes register from static initialisers of other libraries, in any order.
ClassRegistry& registry() {
  // The registry is built on first use and never freed. It therefore stays valid whichever static
  // initialiser or destructor reaches it.
  static ClassRegistry& instance = *new ClassRegistry;
  return instance;
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, uint32_t coinit) {
  if (reserved || (coinit != COINIT_APARTMENTTHREADED && coinit != COINIT_MULTITHREADED)) {
    return E_INVALIDARG;
  }
  thread_local bool initialised = false;
  // exchange returns the previous flag. The thread's first call sees false and gets S_OK; later
  // calls get S_FALSE.
  return std::exchange(initialised, true) ? S_FALSE : S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Aggregation is rejected, and the context must include the in-process or local-server bit.
  if (outer || (context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  // Called without the registry's lock: a factory may create objects of other classes.
  ComClassFactory factory = registry().find(clsid);
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory(iid, ppv);
}

void com_register_class(REFCLSID clsid, ComClassFactory factory) {
  registry().add(clsid, std::move(factory));
}

void com_unregister_class(REFCLSID clsid) { registry().remove(clsid); }
