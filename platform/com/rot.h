// The running-object table: objects register under a moniker so that tools outside the process can
// find them while they live. Each registration is also published for the same user only, as a
// socket another process lists and asks for a description (see rot_client.h and zavuveraz-graphs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"

namespace com {

inline constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = MakeHresult(0x000401E7);

inline constexpr uint32_t ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
// Publishing to every user is refused: registrations are visible to their own user only.
inline constexpr uint32_t ROTFLAGS_ALLOWANYCLIENT = 0x2;

// A name for a running object. Any thread.
struct IMoniker : IUnknown {
    static constexpr GUID IID = MakeGuid("{0000000F-0000-0000-C000-000000000046}");

    // E_POINTER without `name`.
    virtual HRESULT GetDisplayName(std::string* name) = 0;
    // The delimiter and the item text of an item moniker; E_NOTIMPL for any other kind.
    virtual HRESULT GetItem(std::string* delimiter, std::string* item) = 0;
};

// An item moniker: its display name is `delimiter` followed by `item`. On S_OK *out holds the
// caller's reference; E_POINTER without `out`, E_INVALIDARG for an empty item. Any thread.
HRESULT CreateItemMoniker(std::string_view delimiter, std::string_view item, IMoniker** out);

// The item text under which a filter graph registers: "FilterGraph <pointer> pid <pid>", the
// pointer in upper-case hex padded to the width of a pointer of this build (16 digits on 64-bit),
// the process id in upper-case hex without leading zeros.
std::string GraphItemText(const void* graph, uint32_t pid);

// The table. Register, Revoke and the queries are main-thread calls.
struct IRunningObjectTable : IUnknown {
    static constexpr GUID IID = MakeGuid("{00000010-0000-0000-C000-000000000046}");

    // Keeps a reference to `object` until Revoke (or, if never revoked, for the rest of the
    // process) and publishes the moniker's item text to the same user. `flags` may be 0 or
    // ROTFLAGS_REGISTRATIONKEEPSALIVE; anything else is E_INVALIDARG. S_OK, or
    // MK_S_MONIKERALREADYREGISTERED when the display name is already registered (the new cookie is
    // valid all the same); E_INVALIDARG for a missing argument or an item text too long to
    // publish. When the per-user directory is unusable the entry is kept in the process only and a
    // line on stderr says why. Cookies are never 0.
    virtual HRESULT Register(uint32_t flags, IUnknown* object, IMoniker* moniker,
                             uint32_t* cookie) = 0;
    // Drops the reference and the published entry at once. E_INVALIDARG for an unknown cookie.
    virtual HRESULT Revoke(uint32_t cookie) = 0;
    // S_OK when an object is registered under the moniker's display name, else S_FALSE.
    virtual HRESULT IsRunning(IMoniker* moniker) = 0;
    // On S_OK *object holds a new reference; MK_E_UNAVAILABLE when nothing is registered.
    virtual HRESULT GetObject(IMoniker* moniker, IUnknown** object) = 0;
};

// The process's table; it lives until the process ends and needs no Release. `reserved` must be 0.
HRESULT GetRunningObjectTable(uint32_t reserved, IRunningObjectTable** out);

// What an outside tool is told about a registered object. Called on the main thread (the table
// hops there for it), so an implementation needs no locks of its own.
//
// A filter graph answers with this JSON (strings escaped with JsonQuote):
//   {"state":"stopped|paused|running",
//    "filters":[{"name":"VideoWindow1","kind":"Video Renderer",
//                "pins":[{"id":"In","direction":"in|out","type":"video/x-raw, ...",
//                         "connected":{"filter":"Video Decoder","pin":"Out"}}]}]}
// "connected" is null for an unconnected pin and "type" is "" when no type is agreed yet.
// Any other object may answer any JSON object; a tool shows what it understands.
struct IRunningObjectDescription : IUnknown {
    static constexpr GUID IID = MakeGuid("{93C844DD-02DD-4855-B23D-A9D1AF1F7CFF}");

    // On S_OK *json is the whole description. A failure is reported to the asking tool.
    virtual HRESULT Describe(std::string* json) = 0;
};

// `text` as a JSON string literal, quotes included; control characters and invalid UTF-8 bytes are
// escaped so the result is always valid JSON.
std::string JsonQuote(std::string_view text);

}  // namespace com
