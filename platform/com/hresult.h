// Result codes of object-model calls: negative means failure. The values are the published ones, so
// that a code shown to a user or found in a log means what it means everywhere else.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace com {

using HRESULT = int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT MakeHresult(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106);
inline constexpr HRESULT MK_E_UNAVAILABLE = MakeHresult(0x800401E3);

// Win32 errors carried as results (facility 7), for the network and file paths of the reader.
inline constexpr HRESULT HRESULT_FROM_WIN32(uint32_t code) {
    return code == 0 ? S_OK : MakeHresult((code & 0xFFFF) | 0x80070000);
}
inline constexpr HRESULT E_FILE_NOT_FOUND = HRESULT_FROM_WIN32(2);      // ERROR_FILE_NOT_FOUND
inline constexpr HRESULT E_TIMEOUT = HRESULT_FROM_WIN32(1460);          // ERROR_TIMEOUT
inline constexpr HRESULT E_HOST_UNREACHABLE = HRESULT_FROM_WIN32(1232); // ERROR_HOST_UNREACHABLE
inline constexpr HRESULT E_CONNECTION_REFUSED = HRESULT_FROM_WIN32(1225);  // ERROR_CONNECTION_REFUSED

// One code's sentence, without a final full stop: the entry of every code-to-text table, this
// unit's own and those of the layers above it.
struct ErrorTextEntry {
    HRESULT hr;
    const char* text;
};

// A sentence a person can read for the code; codes it does not know get a generic sentence that
// names the number. Any thread.
std::string ErrorText(HRESULT hr);

// Adds a layer's table, so that this unit stays free of the layers' codes. Its texts win over the
// built-in ones, so that a layer can say more about a code it returns; registering the same table
// again changes nothing. Copies the texts; any thread.
void RegisterErrorTexts(std::span<const ErrorTextEntry> table);

// "0x80004005"-style, upper-case hex, for logs.
std::string FormatHresult(HRESULT hr);

}  // namespace com
