// The picture on an X server that goes away while it plays, as XWayland does at the end of a
// Wayland session: the renderer's X connections break under their threads, and the process must
// live on until its owner ends it. Xlib's default for a broken connection is exit(), from whichever
// thread met the break, which runs the static destructors under every thread still playing.
#include <gtest/gtest.h>

#include "platform/media/gst/filter_base.h"
#include "tests/support/media/graph_fixture.h"
#include "tests/support/media/test_env.h"

namespace media::testing {
namespace {

XvfbServer* g_x = nullptr;

using DisplayLossTest = RunnableGraphFixture;

TEST_F(DisplayLossTest, APictureWhoseServerDiesLeavesTheProcessRunningAndStopsWhenAsked) {
    ASSERT_TRUE(g_x->Ok());
    auto source = Add(MakeTestSource({.audio = false}), u"Source");
    auto renderer = Add(Create<IBaseFilter>(com::CLSID_VideoRenderer), u"VideoWindow1");
    ASSERT_EQ(builder_->RenderStream(nullptr, &com::MEDIATYPE_Video, source.Get(), nullptr, renderer.Get()),
              com::S_OK);
    ASSERT_TRUE(com::SUCCEEDED(control_->Run()));
    FILTER_STATE state;
    // Running means the sink took its first picture: its X connection is in use.
    ASSERT_EQ(control_->GetState(20000, &state), com::S_OK);
    ASSERT_EQ(state, State_Running);

    g_x->Kill();
    // The window's own connection meets the break here, the sink's on its streaming thread.
    com::InterfaceCast<IVideoWindow>(renderer)->put_Visible(false);
    EXPECT_EQ(control_->Stop(), com::S_OK);
    // The renderer closes its connections and ends the window's input thread.
    EXPECT_EQ(graph_->RemoveFilter(renderer.Get()), com::S_OK);
    renderer = nullptr;
}

}  // namespace
}  // namespace media::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    media::testing::XvfbServer x;
    media::testing::g_x = &x;
    return RUN_ALL_TESTS();
}
