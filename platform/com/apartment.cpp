#include "platform/com/apartment.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace com {
namespace {

// How many CoInitialize calls of this thread are not yet matched by CoUninitialize.
thread_local int apartment_starts = 0;

// Null means the process-wide registry; tests swap in their own.
std::atomic<ClassRegistry*> installed_registry{nullptr};

constexpr uint32_t kInprocContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// Factories are ours or a test's; one that throws must not unwind through a COM-style call.
HRESULT MakeFromFactory(const ClassRegistry::Factory& factory, ComPtr<IUnknown>& object) {
    try {
        object = factory ? factory() : nullptr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    return object ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CoInitialize(void* reserved) {
    if (reserved) return E_INVALIDARG;
    return ++apartment_starts == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (apartment_starts > 0) --apartment_starts;
}

bool IsApartmentStarted() { return apartment_starts > 0; }

void ClassRegistry::Register(const CLSID& clsid, std::string name, Factory factory) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.clsid == clsid; });
    Entry entry{clsid, std::move(name), std::move(factory)};
    if (it != entries_.end()) *it = std::move(entry);
    else entries_.push_back(std::move(entry));
}

const ClassRegistry::Entry* ClassRegistry::Find(const CLSID& clsid) const {
    for (const Entry& e : entries_)
        if (e.clsid == clsid) return &e;
    return nullptr;
}

ClassRegistry& ClassRegistry::Current() {
    ClassRegistry* installed = installed_registry.load();
    return installed ? *installed : Process();
}

ClassRegistry& ClassRegistry::Process() {
    static ClassRegistry process;
    return process;
}

ScopedClassRegistry::ScopedClassRegistry(ClassRegistry& registry)
    : previous_(installed_registry.exchange(&registry)) {}

ScopedClassRegistry::~ScopedClassRegistry() { installed_registry.store(previous_); }

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsApartmentStarted()) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    const ClassRegistry::Entry* entry = ClassRegistry::Current().Find(clsid);
    // Every class we have lives in the process; asking only for another context finds none.
    if (!entry || (context & kInprocContexts) == 0) return REGDB_E_CLASSNOTREG;

    ComPtr<IUnknown> object;
    if (HRESULT hr = MakeFromFactory(entry->factory, object); FAILED(hr)) return hr;
    HRESULT hr = object->QueryInterface(iid, out);
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

}  // namespace com
