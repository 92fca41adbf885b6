/*
 * Exercises reference counting and interface casts with a few interfaces made up for the purpose.
 * Square implements them through ComObject, so LiveObjects() counts it, while OddAnswer keeps its
 * own count and can pair any result with a reference. The Lifetime tests compare LiveObjects()
 * before and after the body, so a leak shows up even where the body itself checks nothing. The
 * last test needs no such fixture, because it reads the count from OddAnswer directly.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/unknown.h"

namespace com {
namespace {

struct IShape : IUnknown {
    static constexpr GUID IID = MakeGuid("{6E1F0C1A-3B52-4C39-9F0E-1A2B3C4D5E01}");
    virtual int Corners() = 0;
};
struct INamed : IUnknown {
    static constexpr GUID IID = MakeGuid("{6E1F0C1A-3B52-4C39-9F0E-1A2B3C4D5E02}");
    virtual const char* Name() = 0;
};
// Square lists ITitled but not INamed, yet the cast tests expect it to answer for both; Base names
// the interface this one extends.
struct ITitled : INamed {
    using Base = INamed;
    static constexpr GUID IID = MakeGuid("{6E1F0C1A-3B52-4C39-9F0E-1A2B3C4D5E03}");
    virtual const char* Title() = 0;
};
// No class here implements this, so asking for it is how the tests provoke a refusal.
struct IUnrelated : IUnknown {
    static constexpr GUID IID = MakeGuid("{6E1F0C1A-3B52-4C39-9F0E-1A2B3C4D5E04}");
};

// The two interface chains each carry their own IUnknown, so one Square has two IUnknown
// addresses, and a plain pointer conversion could yield either.
class Square : public ComObject<IShape, ITitled> {
public:
    int Corners() override { return 4; }
    const char* Name() override { return "square"; }
    const char* Title() override { return "The Square"; }
};

// An object that answers QueryInterface with a chosen result and still hands out a reference,
// as a careless implementation might; counts its own references.
class OddAnswer : public IShape {
public:
    explicit OddAnswer(HRESULT answer) : answer_(answer) {}
    HRESULT QueryInterface(const GUID&, void** out) override {
        *out = static_cast<IShape*>(this);
        // Counted even when answer_ is a failure, so a caller that drops the pointer without
        // Release leaves refs at 2.
        ++refs;
        return answer_;
    }
    uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
    // Reaching zero deletes nothing, since the test keeps the object on the stack.
    uint32_t Release() override { return static_cast<uint32_t>(--refs); }
    int Corners() override { return 0; }
    int refs = 1;

private:
    HRESULT answer_;
};

// Every test must leave exactly as many objects alive as it found.
class Lifetime : public ::testing::Test {
protected:
    // Runs after the test body has returned, so the body's local pointers have already released
    // their objects.
    void TearDown() override { EXPECT_EQ(LiveObjects(), before_) << "objects leaked or freed twice"; }
    int64_t before_ = LiveObjects();
};

TEST_F(Lifetime, AssigningAndClearingReleaseWhatWasHeld) {
    ComPtr<IShape> a = MakeObject<Square>();
    EXPECT_EQ(LiveObjects(), before_ + 1);
    ComPtr<IShape> b = a;
    a = MakeObject<Square>();  // the first square survives through b
    EXPECT_EQ(LiveObjects(), before_ + 2);
    b = a;  // ... and goes now
    EXPECT_EQ(LiveObjects(), before_ + 1);
    b = b;  // NOLINT: self-assignment must not free
    EXPECT_EQ(b->Corners(), 4);
    a = nullptr;
    EXPECT_EQ(LiveObjects(), before_ + 1);
    b.Reset();
    EXPECT_EQ(LiveObjects(), before_);
    EXPECT_FALSE(b);
}

TEST_F(Lifetime, MovingHandsTheReferenceOverAndDetachAttachKeepsIt) {
    ComPtr<IShape> a = MakeObject<Square>();
    ComPtr<IShape> b = std::move(a);
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the move must empty the source
    // Detach gives up the pointer without releasing it; until Attach below, raw alone stands for
    // the one reference.
    IShape* raw = b.Detach();
    EXPECT_EQ(LiveObjects(), before_ + 1);
    ComPtr<IShape> c = ComPtr<IShape>::Attach(raw);
    // One reference in c plus this one makes 2; an Attach that added its own would give 3.
    EXPECT_EQ(c->AddRef(), 2u);  // Attach took no reference of its own
    c->Release();
}

TEST_F(Lifetime, ReferencesAreReleasedWhenAnExceptionUnwinds) {
    auto fails_midway = [] {
        ComPtr<IShape> shape = MakeObject<Square>();
        ComPtr<INamed> name = InterfaceCast<INamed>(shape);
        InterfaceCast<IUnrelated>(shape);  // throws with two references held
    };
    EXPECT_THROW(fails_midway(), InterfaceCastError);
}

TEST_F(Lifetime, CountsStayExactUnderConcurrentUse) {
    ComPtr<IShape> shape = MakeObject<Square>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shape] {
            // Each round takes and drops two references, one by copying and one by casting, while
            // three other threads do the same. A lost update would leave the final count off.
            for (int i = 0; i < 20000; ++i) {
                ComPtr<IShape> copy = shape;
                ComPtr<INamed> named = InterfaceCast<INamed>(copy);
            }
        });
    for (std::thread& t : threads) t.join();
    // AddRef returns the new count: 1 held by shape plus this one. The Release below restores it.
    EXPECT_EQ(shape->AddRef(), 2u);
    EXPECT_EQ(shape->Release(), 1u);
}

TEST_F(Lifetime, CastsFollowTheInterfaceChainAndShareOneIdentity) {
    ComPtr<IShape> shape = MakeObject<Square>();
    ComPtr<INamed> named = InterfaceCast<INamed>(shape);  // the base of ITitled
    ComPtr<ITitled> titled = InterfaceCast<ITitled>(named);
    EXPECT_STREQ(named->Name(), "square");
    EXPECT_STREQ(titled->Title(), "The Square");
    // Comparing through IUnknown is the COM identity test: both routes must give the same address,
    // though the interface pointers differ.
    EXPECT_EQ(InterfaceCast<IUnknown>(shape), InterfaceCast<IUnknown>(titled));
}

TEST_F(Lifetime, RefusedCastThrowsTheUserMessageAndEmptyCastsToEmpty) {
    ComPtr<IShape> shape = MakeObject<Square>();
    try {
        InterfaceCast<IUnrelated>(shape);
        FAIL() << "the cast should have thrown";
    } catch (const InterfaceCastError& e) {
        EXPECT_STREQ(e.what(), "Interface not supported");
    }
    ComPtr<IShape> empty;
    EXPECT_FALSE(InterfaceCast<INamed>(empty));
    EXPECT_FALSE(InterfaceCast<INamed>(static_cast<IShape*>(nullptr)));

    ComPtr<IUnrelated> out;
    // QueryInto reports the refusal as a result code where InterfaceCast would throw, and out must
    // stay empty.
    EXPECT_EQ(QueryInto(shape.Get(), out), E_NOINTERFACE);
    EXPECT_FALSE(out);
    EXPECT_EQ(shape->QueryInterface(IUnknown::IID, nullptr), E_POINTER);
}

TEST(InterfaceCast, OnlyExactlySOkCountsAndAStrayReferenceIsGivenBack) {
    // S_FALSE is a success code by its sign, so a cast that only tested for failure would accept
    // it.
    for (HRESULT answer : {S_FALSE, E_NOINTERFACE, E_FAIL}) {
        OddAnswer odd(answer);
        EXPECT_THROW(InterfaceCast<IShape>(&odd), InterfaceCastError) << FormatHresult(answer);
        EXPECT_EQ(odd.refs, 1) << FormatHresult(answer);
    }
    OddAnswer fine(S_OK);
    // The temporary pointer dies with this statement, which brings refs from 2 back to 1 for the
    // check below.
    EXPECT_TRUE(InterfaceCast<IShape>(&fine));
    EXPECT_EQ(fine.refs, 1);
}

}  // namespace
}  // namespace com
