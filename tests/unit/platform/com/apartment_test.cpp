/*
 * Checks how a thread's apartment starts are counted, how CoCreateInstance makes objects from
 * class ids, and how registries replace entries and nest. Creation goes through whichever registry
 * is installed at the time, so the fixture installs its own, filled with one working factory and
 * several failing ones. It also starts the apartment that creation needs on the calling thread.
 * After each fixture test the count of live objects must be back where it began, which catches a
 * reference left behind on a success or a failure path.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "platform/com/apartment.h"

namespace com {
namespace {

struct IPlayable : IUnknown {
    static constexpr GUID IID = MakeGuid("{0B7D5A2E-91C4-4F0B-8C6D-2E9A7F3B1C01}");
};
// Player does not implement this one, so asking a Player for it must fail after the object has
// been made.
struct IOther : IUnknown {
    static constexpr GUID IID = MakeGuid("{0B7D5A2E-91C4-4F0B-8C6D-2E9A7F3B1C02}");
};
class Player : public ComObject<IPlayable> {};

constexpr CLSID kPlayer = MakeGuid("{0B7D5A2E-91C4-4F0B-8C6D-2E9A7F3B1C10}");
constexpr CLSID kNoMemory = MakeGuid("{0B7D5A2E-91C4-4F0B-8C6D-2E9A7F3B1C11}");
constexpr CLSID kThrows = MakeGuid("{0B7D5A2E-91C4-4F0B-8C6D-2E9A7F3B1C12}");
// Deliberately left out of the fixture's registry.
constexpr CLSID kMissing = MakeGuid("{0B7D5A2E-91C4-4F0B-8C6D-2E9A7F3B1C13}");
constexpr CLSID kBadAlloc = MakeGuid("{0B7D5A2E-91C4-4F0B-8C6D-2E9A7F3B1C14}");
constexpr uint32_t kInproc = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

TEST(Apartment, StartsAreCountedPerThread) {
    // The tests share one thread, so this holds only if whatever ran before matched its starts
    // with stops.
    ASSERT_FALSE(IsApartmentStarted());
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // Begins as true, so the false expected below can only have been written by the other thread.
    bool other_thread_started = true;
    std::thread([&] { other_thread_started = IsApartmentStarted(); }).join();
    EXPECT_FALSE(other_thread_started);

    // Two starts are open here, the S_FALSE one included. The count goes 2, 1, 0, and the extra
    // stop leaves it at 0 rather than -1, or the next start would not return S_OK.
    CoUninitialize();
    EXPECT_TRUE(IsApartmentStarted());  // one start is still unmatched
    CoUninitialize();
    EXPECT_FALSE(IsApartmentStarted());
    CoUninitialize();  // one too many: ignored, and the next start is a first one again
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();

    int reserved = 0;
    // The argument must be null, and a refused call does not count as a start.
    EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
    EXPECT_FALSE(IsApartmentStarted());
}

class Creation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The factory counts its calls, so a test can tell a request refused beforehand from one
        // that got as far as making an object.
        registry_.Register(kPlayer, "Player", [this] {
            ++made_;
            return ComPtr<IUnknown>(MakeObject<Player>());
        });
        registry_.Register(kNoMemory, "No memory", [] { return ComPtr<IUnknown>(); });
        registry_.Register(kThrows, "Throws", []() -> ComPtr<IUnknown> {
            throw std::runtime_error("factory failed");
        });
        registry_.Register(kBadAlloc, "Bad alloc", []() -> ComPtr<IUnknown> { throw std::bad_alloc(); });
    }
    void TearDown() override {
        CoUninitialize();
        // Runs after the test body, whose local pointers have let go of their objects by then.
        EXPECT_EQ(LiveObjects(), before_);
    }

    ClassRegistry registry_;
    // Declared after registry_, which it refers to: it is built later and destroyed first, so the
    // installed registry outlives its installation.
    ScopedClassRegistry scoped_{registry_};
    int made_ = 0;
    // Taken while the fixture is constructed, before SetUp. Tests compare with this figure rather
    // than with zero, so objects alive elsewhere in the process do not matter.
    int64_t before_ = LiveObjects();
};

TEST_F(Creation, CreatesTheRegisteredClassThroughTheInstalledRegistry) {
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(kPlayer, nullptr, kInproc, IPlayable::IID, &out), S_OK);
    // Attach takes over the reference that came with the call without adding one, which is why the
    // AddRef below must return 2.
    auto player = ComPtr<IPlayable>::Attach(static_cast<IPlayable*>(out));
    EXPECT_EQ(made_, 1);
    EXPECT_EQ(LiveObjects(), before_ + 1);
    EXPECT_EQ(player->AddRef(), 2u);  // the caller holds the only reference
    player->Release();
}

TEST_F(Creation, FailuresReturnTheirCodeAndLeaveNothingBehind) {
    IUnknown* outer = reinterpret_cast<IUnknown*>(&made_);  // never called: refused first
    struct Case {
        const char* what;
        CLSID clsid;
        IUnknown* outer;
        uint32_t context;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"unknown class", kMissing, nullptr, kInproc, IPlayable::IID, REGDB_E_CLASSNOTREG},
        {"only out of process", kPlayer, nullptr, CLSCTX_LOCAL_SERVER, IPlayable::IID, REGDB_E_CLASSNOTREG},
        {"aggregation", kPlayer, outer, kInproc, IPlayable::IID, CLASS_E_NOAGGREGATION},
        {"factory makes nothing", kNoMemory, nullptr, kInproc, IPlayable::IID, E_OUTOFMEMORY},
        {"factory throws", kThrows, nullptr, kInproc, IPlayable::IID, E_FAIL},
        {"factory runs out of memory", kBadAlloc, nullptr, kInproc, IPlayable::IID, E_OUTOFMEMORY},
        {"interface refused", kPlayer, nullptr, kInproc, IOther::IID, E_NOINTERFACE},
    };
    // The refused interface is the case where a Player has already been made; TearDown's count
    // shows that it was released again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* out = &made_;  // must be cleared
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(CoCreateInstance(kPlayer, nullptr, kInproc, IPlayable::IID, nullptr), E_POINTER);
}

TEST_F(Creation, NeedsAnApartmentOnTheCallingThread) {
    // The new thread makes no start of its own, and SetUp's counts only for the test's thread.
    HRESULT hr = S_OK;
    std::thread([&] {
        void* out = nullptr;
        hr = CoCreateInstance(kPlayer, nullptr, kInproc, IPlayable::IID, &out);
    }).join();
    EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
    EXPECT_EQ(made_, 0);
}

TEST(ClassRegistry, RegisteringAnIdAgainReplacesItAndScopesNest) {
    ClassRegistry outer_registry, inner_registry;
    // Null factories will do, since nothing is created here; only the entries are looked up.
    outer_registry.Register(kPlayer, "First", nullptr);
    outer_registry.Register(kPlayer, "Second", nullptr);
    ASSERT_EQ(outer_registry.Entries().size(), 1u);
    EXPECT_EQ(outer_registry.Find(kPlayer)->name, "Second");
    EXPECT_EQ(outer_registry.Find(kMissing), nullptr);

    ClassRegistry& process = ClassRegistry::Current();
    EXPECT_EQ(&process, &ClassRegistry::Process());
    {
        // Each scope puts back what was current before it: inner gives way to outer, and outer to
        // the process registry.
        ScopedClassRegistry a(outer_registry);
        {
            ScopedClassRegistry b(inner_registry);
            EXPECT_EQ(&ClassRegistry::Current(), &inner_registry);
        }
        EXPECT_EQ(&ClassRegistry::Current(), &outer_registry);
    }
    EXPECT_EQ(&ClassRegistry::Current(), &process);
}

}  // namespace
}  // namespace com
