// Counted objects and the references that keep them. Every interface derives from IUnknown and names
// its id as `static constexpr GUID IID`; an interface that extends another names it as `using Base`.
// Objects are made with MakeObject and kept in ComPtr; a raw interface pointer only borrows.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace com {

struct IUnknown {
    static constexpr GUID IID = MakeGuid("00000000-0000-0000-C000-000000000046");

    // On S_OK *out holds a new reference; on failure *out is null. Any thread.
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// The failure of an interface cast; its message is what the error box shows.
class InterfaceCastError : public std::runtime_error {
public:
    InterfaceCastError() : std::runtime_error("Interface not supported") {}
};

// Counts every object of ComObject alive in the process, so lifetime tests can end with "0 alive".
int64_t LiveObjects();

namespace detail {
void CountObject(int delta);

template <class I>
bool Implements(const GUID& iid) {
    if (iid == I::IID) return true;
    if constexpr (requires { typename I::Base; }) return Implements<typename I::Base>(iid);
    return false;
}

// `p` converted to the interface in I's chain whose id is `iid`, or null. The conversion matters:
// the caller reads the result as exactly that interface, which need not share I's address.
template <class I>
void* CastToInterface(I* p, const GUID& iid) {
    if (iid == I::IID) return p;
    if constexpr (requires { typename I::Base; })
        return CastToInterface<typename I::Base>(p, iid);
    else
        return nullptr;
}
}  // namespace detail

// A counted reference to an interface, possibly empty. Assigning or clearing releases what it held.
template <class I>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference of its own on `p`.
    explicit ComPtr(I* p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class J, class = std::enable_if_t<std::is_convertible_v<J*, I*>>>
    ComPtr(const ComPtr<J>& o) : ComPtr(static_cast<I*>(o.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
    ComPtr& operator=(std::nullptr_t) { Reset(); return *this; }

    // Adopts a reference the caller already owns (the result of QueryInterface or a factory).
    static ComPtr Attach(I* p) { ComPtr r; r.p_ = p; return r; }
    // Hands the reference over to the caller.
    I* Detach() { return std::exchange(p_, nullptr); }

    void Reset() { if (I* p = std::exchange(p_, nullptr)) p->Release(); }
    I* Get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and gives the slot to fill.
    void** ReleaseAndGetAddressOf() { Reset(); return reinterpret_cast<void**>(&p_); }
    // The same for out-parameters typed as the interface (IMoniker** and the like).
    I** Put() { Reset(); return &p_; }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    I* p_ = nullptr;
};

// The interface cast: asks QueryInterface and throws InterfaceCastError for any result but S_OK.
// An empty source gives an empty reference without asking anything.
template <class To, class From>
ComPtr<To> InterfaceCast(From* from) {
    if (!from) return {};
    void* out = nullptr;
    HRESULT hr = from->QueryInterface(To::IID, &out);
    if (hr != S_OK) {
        if (out) static_cast<IUnknown*>(static_cast<To*>(out))->Release();
        throw InterfaceCastError();
    }
    return ComPtr<To>::Attach(static_cast<To*>(out));
}
template <class To, class From>
ComPtr<To> InterfaceCast(const ComPtr<From>& from) { return InterfaceCast<To>(from.Get()); }

// QueryInterface without the exception, for code that examines the result itself.
template <class To, class From>
HRESULT QueryInto(From* from, ComPtr<To>& out) {
    if (!from) return E_POINTER;
    return from->QueryInterface(To::IID, out.ReleaseAndGetAddressOf());
}

// Implements IUnknown for a class that implements the interfaces Is... . Thread-safe counts; the
// object deletes itself at the last Release. Override QueryExtra to answer further ids.
template <class... Is>
class ComObject : public Is... {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IUnknown::IID) *out = static_cast<IUnknown*>(static_cast<First*>(this));
        else ((*out == nullptr ? void(*out = detail::CastToInterface<Is>(this, iid)) : void()), ...);
        if (!*out) *out = QueryExtra(iid);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // The object's identity, for comparisons and for registries that keep IUnknown.
    IUnknown* Identity() { return static_cast<First*>(this); }

protected:
    ComObject() { detail::CountObject(+1); }
    virtual ~ComObject() { detail::CountObject(-1); }
    // Returns a borrowed pointer for `iid`, or null; QueryInterface adds the reference.
    virtual void* QueryExtra(const GUID&) { return nullptr; }

private:
    using First = std::tuple_element_t<0, std::tuple<Is...>>;
    std::atomic<uint32_t> refs_{0};
};

// Creates T and returns the first reference to it.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace com
