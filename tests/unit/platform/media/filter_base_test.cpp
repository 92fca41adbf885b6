// What a source filter relies on from the base: pins declared after the filter joined a graph,
// and ghost pads whose target appears only when data flows, set from another thread.
#include "platform/media/gst/filter_base.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/media/graph_fixture.h"
#include "tests/support/wait.h"

namespace media::testing {
namespace {

using namespace std::chrono_literals;

// Like a demuxer-backed reader: the pin is declared after the filter joined the graph, and the
// pad behind it appears only once the graph runs, on another thread, as a demuxer's pads do.
class LateSource final : public gst::FilterBase {
public:
    LateSource()
        : FilterBase(com::MakeGuid("{0C7F1B52-6E3A-4D47-8C1B-2E5F9A3D7B10}"), gst_bin_new(nullptr)) {}
    void DeclarePin() {
        AddPin(u"Video", PINDIR_OUTPUT, {{com::MEDIATYPE_Video, {}, {}, {}, "video/x-raw"}}, nullptr);
    }
    bool Attach() {
        GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
        // Not live: a demuxer pushes while the graph is still on its way to running.
        gst_bin_add(GST_BIN(Bin()), source);
        GstPad* pad = gst_element_get_static_pad(source, "src");
        bool ok = SetPinTarget(u"Video", pad);
        gst_object_unref(pad);
        gst_element_sync_state_with_parent(source);
        return ok;
    }
    bool AttachUnknown() { return SetPinTarget(u"Nope", nullptr); }
};

class FilterBaseTest : public GraphFixture {};

TEST_F(FilterBaseTest, APinDeclaredLateAndTargetedFromAStreamingThreadCarriesData) {
    auto late = com::MakeObject<LateSource>();
    ASSERT_EQ(graph_->AddFilter(late.Get(), u"Reader"), com::S_OK);
    late->DeclarePin();  // after joining, as a reader does in Load
    SinkRecord record;
    auto sink = Add(MakeTestSink({}, &record), u"Sink");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, late->Identity(), nullptr, sink.Get()),
              com::S_OK);
    auto control = com::InterfaceCast<IMediaControl>(graph_);
    control->Run();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(record.buffers, 0);  // nothing can flow without a target

    bool attached = false;
    std::thread([&] { attached = late->Attach(); }).join();
    EXPECT_TRUE(attached);
    EXPECT_FALSE(late->AttachUnknown());
    EXPECT_TRUE(test_support::WaitUntil([&] { return record.buffers >= 3; }, 10s))
        << record.buffers << " buffers";
    control->Stop();
}

TEST_F(FilterBaseTest, PinsKeepTheirFilterAliveAndNameIt) {
    ComPtr<IPin> pin;
    {
        auto source = MakeTestSource({.audio = false});
        pin = PinOf(source.Get(), u"Video");
    }
    ComPtr<IBaseFilter> owner;
    ASSERT_EQ(pin->QueryFilter(owner.Put()), com::S_OK);
    std::vector<ComPtr<IPin>> pins;
    owner->EnumPins(&pins);
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0], pin);
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    ComPtr<IPin> peer;
    EXPECT_EQ(pin->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    owner = nullptr;
    pins.clear();
    pin = nullptr;
    EXPECT_EQ(com::LiveObjects(), live_before_ + 2);  // the fixture's graph and builder only
}

}  // namespace
}  // namespace media::testing
