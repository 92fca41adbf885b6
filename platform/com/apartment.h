// Per-thread apartments and object creation by class id. Classes are found in a ClassRegistry: the
// layers register theirs in the process-wide one at start-up, and tests may install their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace com {

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;

// Starts the calling thread's apartment: S_OK the first time, S_FALSE when already started (each
// successful call must be matched by one CoUninitialize). The argument is reserved and must be null.
HRESULT CoInitialize(void* reserved);
// Ends one CoInitialize of the calling thread; more calls than starts are ignored.
void CoUninitialize();
// Whether the calling thread has started its apartment.
bool IsApartmentStarted();

// A table of creatable classes: id, a name for people, and a factory that returns a new object
// (first reference owned by the caller) or null when it cannot make one.
class ClassRegistry {
public:
    using Factory = std::function<ComPtr<IUnknown>()>;
    struct Entry {
        CLSID clsid;
        std::string name;
        Factory factory;
    };

    // Replaces an entry with the same id. Main thread, at start-up or in tests.
    void Register(const CLSID& clsid, std::string name, Factory factory);
    const Entry* Find(const CLSID& clsid) const;
    const std::vector<Entry>& Entries() const { return entries_; }

    // The registry CoCreateInstance uses: the process-wide one unless a test installed another.
    static ClassRegistry& Current();
    static ClassRegistry& Process();

private:
    std::vector<Entry> entries_;
};

// Installs `registry` as the current one for the lifetime of this object; nests.
class ScopedClassRegistry {
public:
    explicit ScopedClassRegistry(ClassRegistry& registry);
    ~ScopedClassRegistry();
    ScopedClassRegistry(const ScopedClassRegistry&) = delete;
    ScopedClassRegistry& operator=(const ScopedClassRegistry&) = delete;

private:
    ClassRegistry* previous_;
};

// Creates an object of class `clsid` and asks it for `iid`. CO_E_NOTINITIALIZED on a thread
// without an apartment, CLASS_E_NOAGGREGATION for an outer object, REGDB_E_CLASSNOTREG for an
// unknown class or one asked for out of process only, E_POINTER without `out`, E_OUTOFMEMORY when
// the factory makes nothing or throws std::bad_alloc, E_FAIL when it throws anything else,
// E_NOINTERFACE when the object refuses `iid`. On failure *out is null.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** out);

}  // namespace com
