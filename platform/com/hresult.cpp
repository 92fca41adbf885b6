/*
 * Finds a sentence for a result code in two tables: first a map filled at run time, then the fixed
 * list below. A code in neither still gets a text, which carries its hexadecimal form from
 * FormatHresult. One mutex guards the map for lookup and registration alike, so the two may run on
 * different threads.
 */
#include "platform/com/hresult.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace com {
namespace {

constexpr ErrorTextEntry kKnownTexts[] = {
    {S_OK, "The operation completed successfully"},
    {S_FALSE, "The operation completed but had nothing to do"},
    {E_NOTIMPL, "The operation is not implemented"},
    {E_NOINTERFACE, "The object does not support the requested interface"},
    {E_POINTER, "A required pointer was not given"},
    {E_ABORT, "The operation was aborted"},
    {E_FAIL, "The operation failed"},
    {E_UNEXPECTED, "An unexpected failure occurred"},
    {E_ACCESSDENIED, "Access was denied"},
    {E_OUTOFMEMORY, "There was not enough memory to complete the operation"},
    {E_INVALIDARG, "One or more arguments are not valid"},
    {CLASS_E_NOAGGREGATION, "The class cannot be created as part of another object"},
    {REGDB_E_CLASSNOTREG, "The class is not registered"},
    {CO_E_NOTINITIALIZED, "The object model was not initialised on the calling thread"},
    {RPC_E_CHANGED_MODE, "The thread was already initialised in a different mode"},
    {MK_E_UNAVAILABLE, "The object is not available"},
    {E_FILE_NOT_FOUND, "The file or resource could not be found"},
    {E_TIMEOUT, "The operation timed out"},
    {E_HOST_UNREACHABLE, "The network host could not be reached"},
    {E_CONNECTION_REFUSED, "The remote host refused the connection"},
};

// Texts added at run time by higher layers; they win over the built-in ones so that a layer can
// say more about a code it returns.
struct Registered {
    std::mutex mutex;
    std::map<HRESULT, std::string> texts;
};

// Built on the first call, so texts can be registered even while other static objects are being
// constructed.
Registered& RegisteredTexts() {
    static Registered registered;
    return registered;
}

}  // namespace

std::string ErrorText(HRESULT hr) {
    {
        Registered& r = RegisteredTexts();
        std::lock_guard lock(r.mutex);
        // The text is copied out while the lock is held, so a later registration cannot change
        // what the caller got.
        if (auto it = r.texts.find(hr); it != r.texts.end()) return it->second;
    }
    for (const ErrorTextEntry& known : kKnownTexts)
        if (known.hr == hr) return known.text;
    return "Unknown error " + FormatHresult(hr);
}

void RegisterErrorTexts(std::span<const ErrorTextEntry> table) {
    Registered& r = RegisteredTexts();
    std::lock_guard lock(r.mutex);
    // Assigning replaces an earlier text for the same code, so the last registration wins.
    for (const ErrorTextEntry& entry : table) r.texts[entry.hr] = entry.text;
}

std::string FormatHresult(HRESULT hr) {
    // Two characters for 0x, eight digits and the terminating null make 11.
    char buf[11];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(hr));
    return buf;
}

}  // namespace com
