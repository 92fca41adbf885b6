#include "platform/com/rot.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/com/main_thread.h"
#include "platform/com/rot_server.h"

namespace com {
namespace {

struct Entry {
    ComPtr<IUnknown> object;
    std::string display_name;
    std::string published_name;
    bool published = false;
};

// What the describing tool receives: a status line, then the body.
std::string DescribeObject(IUnknown* object) {
    ComPtr<IRunningObjectDescription> description;
    if (QueryInto(object, description) != S_OK || !description)
        return "NODESC\n";
    std::string json;
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = description->Describe(&json);
    } catch (...) {
        // The main thread's loop must not see an outside tool's request fail.
    }
    if (FAILED(hr))
        return "ERR the object could not describe itself: " + ErrorText(hr) + " (" +
               FormatHresult(hr) + ")\n";
    if (json.size() > rot::kMaxReply - 3) return "ERR the description is too large\n";
    return "OK\n" + json;
}

// Lives until the process ends: outside tools may ask about entries up to the last moment, and
// no caller has to manage its lifetime.
class RunningObjectTable final : public IRunningObjectTable {
public:
    RunningObjectTable()
        : server_([this](const std::string& name, rot::Server::Answer answer) {
              PostToMainThread([this, name, answer = std::move(answer)] {
                  answer(Describe(name));
              });
          }) {}

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = iid == IUnknown::IID || iid == IRunningObjectTable::IID ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

    HRESULT Register(uint32_t flags, IUnknown* object, IMoniker* moniker,
                     uint32_t* cookie) override;
    HRESULT Revoke(uint32_t cookie) override;
    HRESULT IsRunning(IMoniker* moniker) override;
    HRESULT GetObject(IMoniker* moniker, IUnknown** object) override;

    void Shutdown() { server_.Shutdown(); }
    void Withdraw() { server_.Withdraw(); }

private:
    Entry* FindByDisplayName(const std::string& name);
    Entry* FindPublisher(const std::string& published_name);
    std::string Describe(const std::string& published_name);

    std::mutex mutex_;
    std::map<uint32_t, Entry> entries_;
    uint32_t last_cookie_ = 0;
    rot::Server server_;
};

Entry* RunningObjectTable::FindByDisplayName(const std::string& name) {
    for (auto& [cookie, entry] : entries_)
        if (entry.display_name == name) return &entry;
    return nullptr;
}

Entry* RunningObjectTable::FindPublisher(const std::string& published_name) {
    for (auto& [cookie, entry] : entries_)
        if (entry.published && entry.published_name == published_name) return &entry;
    return nullptr;
}

HRESULT RunningObjectTable::Register(uint32_t flags, IUnknown* object, IMoniker* moniker,
                                     uint32_t* cookie) {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!object || !moniker || (flags & ~ROTFLAGS_REGISTRATIONKEEPSALIVE) != 0) return E_INVALIDARG;
    Entry entry{ComPtr<IUnknown>(object), {}, {}, false};
    if (HRESULT hr = moniker->GetDisplayName(&entry.display_name); FAILED(hr)) return hr;
    std::string delimiter;
    if (FAILED(moniker->GetItem(&delimiter, &entry.published_name)))
        entry.published_name = entry.display_name;

    std::lock_guard lock(mutex_);
    bool duplicate = FindByDisplayName(entry.display_name) != nullptr;
    if (!FindPublisher(entry.published_name)) {
        auto result = server_.Publish(entry.published_name);
        if (result.status == rot::Server::Published::kNameTooLong) return E_INVALIDARG;
        entry.published = result.status == rot::Server::Published::kYes;
        if (!entry.published)
            std::fprintf(stderr, "zavuveraz: \"%s\" is not visible to other programs: %s\n",
                         entry.published_name.c_str(), result.error.c_str());
    }
    if (++last_cookie_ == 0) ++last_cookie_;
    entries_.emplace(last_cookie_, std::move(entry));
    *cookie = last_cookie_;
    return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
}

HRESULT RunningObjectTable::Revoke(uint32_t cookie) {
    ComPtr<IUnknown> object;  // released after the lock, in case its destructor uses the table
    std::lock_guard lock(mutex_);
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    object = std::move(it->second.object);
    Entry revoked = std::move(it->second);
    entries_.erase(it);
    if (!revoked.published) return S_OK;
    // Another registration under the same name keeps the published entry alive.
    for (auto& [other_cookie, other] : entries_) {
        if (other.published_name == revoked.published_name) {
            other.published = true;
            return S_OK;
        }
    }
    server_.Unpublish(revoked.published_name);
    return S_OK;
}

HRESULT RunningObjectTable::IsRunning(IMoniker* moniker) {
    if (!moniker) return E_INVALIDARG;
    std::string name;
    if (HRESULT hr = moniker->GetDisplayName(&name); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    return FindByDisplayName(name) ? S_OK : S_FALSE;
}

HRESULT RunningObjectTable::GetObject(IMoniker* moniker, IUnknown** object) {
    if (!moniker || !object) return E_INVALIDARG;
    *object = nullptr;
    std::string name;
    if (HRESULT hr = moniker->GetDisplayName(&name); FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    Entry* entry = FindByDisplayName(name);
    if (!entry) return MK_E_UNAVAILABLE;
    *object = ComPtr<IUnknown>(entry->object).Detach();
    return S_OK;
}

std::string RunningObjectTable::Describe(const std::string& published_name) {
    ComPtr<IUnknown> object;
    {
        std::lock_guard lock(mutex_);
        for (auto& [cookie, entry] : entries_)
            if (entry.published_name == published_name) {
                object = entry.object;
                break;
            }
    }
    if (!object) return "ERR \"" + published_name + "\" is no longer registered\n";
    return DescribeObject(object.Get());
}

RunningObjectTable& Table() {
    // Never destroyed: objects still registered at exit are left alone rather than released
    // after the layers they depend on have gone. The server's thread is joined at exit, whenever
    // that comes among the static destructors: it uses only the server's own state and the main
    // thread's queue, which are never destroyed either. A process that ends at once, with
    // quick_exit, still withdraws its entries.
    static RunningObjectTable* table = [] {
        auto* t = new RunningObjectTable;
        std::atexit([] { Table().Shutdown(); });
        std::at_quick_exit([] { Table().Withdraw(); });
        return t;
    }();
    return *table;
}

}  // namespace

HRESULT GetRunningObjectTable(uint32_t reserved, IRunningObjectTable** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    *out = &Table();
    return S_OK;
}

}  // namespace com
