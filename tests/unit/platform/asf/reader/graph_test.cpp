// The reader in the media layer's own graph, connected by the capture graph builder to the real
// audio renderer under a private sound server: the tone of the live stream is heard, an
// on-demand stream completes, a broken one aborts with the reader's code, and nothing outlives
// the graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/asf/errors.h"
#include "platform/asf/register.h"
#include "tests/support/media/graph_fixture.h"
#include "tests/support/media/test_env.h"
#include "tests/support/stream_server.h"

namespace asf::testing {
namespace {

using media::testing::PulseServer;
using media::testing::XvfbServer;

PulseServer* g_pulse = nullptr;
XvfbServer* g_x = nullptr;

class ReaderGraph : public media::testing::RunnableGraphFixture {
protected:
    void SetUp() override {
        RunnableGraphFixture::SetUp();
        asf::RegisterClasses(registry_);
    }
    void TearDown() override {
        RunnableGraphFixture::TearDown();
        EXPECT_EQ(com::LiveObjects(), live_before_);
    }

    // Reader and audio renderer in the graph, the URL loaded, the sound rendered. The picture is
    // left unconnected: the video renderer needs a window that only the video window component
    // gives it, and a pin without a connection is a case of its own.
    com::HRESULT Build(const std::string& url, com::HRESULT* video_hr, com::HRESULT* audio_hr) {
        auto reader = Add(Create<media::IBaseFilter>(com::CLSID_WMAsfReader), u"WMASFReader");
        auto audio = Add(Create<media::IBaseFilter>(com::CLSID_DSoundRender), u"Default Audio Render");
        std::u16string wide(url.begin(), url.end());
        com::HRESULT hr = com::InterfaceCast<media::IFileSourceFilter>(reader)->Load(wide.c_str(), nullptr);
        std::vector<com::ComPtr<media::IPin>> pins;
        reader->EnumPins(&pins);
        *video_hr = pins.size() == 2 ? com::S_OK : com::E_FAIL;  // both kinds offered
        *audio_hr = builder_->RenderStream(nullptr, &com::MEDIATYPE_Audio, reader.Get(), nullptr, audio.Get());
        return hr;
    }

    // The first event other than the ones a running graph reports on the way, within `ms`.
    int32_t NextEvent(int ms, intptr_t* param1) {
        int32_t code = 0;
        intptr_t p2 = 0;
        for (int waited = 0; waited < ms; waited += 100) {
            if (events_->GetEvent(&code, param1, &p2, 100) == com::S_OK) {
                events_->FreeEventParams(code, *param1, p2);
                if (code == media::EC_COMPLETE || code == media::EC_ERRORABORT || code == media::EC_USERABORT) return code;
            }
        }
        return 0;
    }
};

// The frequency heard from the sound server once the graph runs, over the last two of three
// seconds from the first sound: the recording starts with the live join and the sound sink settling
// onto the graph's clock (it skips and repeats a little meanwhile), which on a loaded machine can
// outweigh the tone itself. 0 when no sound came within the generous bound.
double HeardFrequency() {
    std::vector<int16_t> samples = g_pulse->Record(3 * 44100, std::chrono::seconds(60));
    if (samples.size() < 3 * 44100u) return 0;
    return media::testing::DominantFrequency({samples.end() - 2 * 44100, samples.end()}, 44100);
}

TEST_F(ReaderGraph, LiveStreamIsConnectedAndItsToneHeard) {
    ASSERT_TRUE(g_x->Ok() && g_pulse->Ok());
    com::HRESULT video_hr, audio_hr;
    ASSERT_EQ(Build(Server().Url("/D11Cam4"), &video_hr, &audio_hr), com::S_OK);
    EXPECT_EQ(video_hr, com::S_OK);
    EXPECT_EQ(audio_hr, com::S_OK);
    control_->Run();
    EXPECT_NEAR(HeardFrequency(), 440, 20);
    // What the graph posted while the tone was recorded is still queued; then it plays on a while.
    intptr_t p1 = 0;
    EXPECT_EQ(NextEvent(3000, &p1), 0) << "a live stream must not end or fail while it runs";
}

TEST_F(ReaderGraph, OnDemandStreamCompletes) {
    ASSERT_TRUE(g_x->Ok() && g_pulse->Ok());
    com::HRESULT video_hr, audio_hr;
    ASSERT_EQ(Build(Server().Url("/vod/av"), &video_hr, &audio_hr), com::S_OK);
    control_->Run();
    intptr_t p1 = 0;
    EXPECT_EQ(NextEvent(20000, &p1), media::EC_COMPLETE);
}

TEST_F(ReaderGraph, BrokenStreamAbortsWithTheReadersCode) {
    ASSERT_TRUE(g_x->Ok() && g_pulse->Ok());
    com::HRESULT video_hr, audio_hr;
    ASSERT_EQ(Build(Server().Url("/bad/garbage"), &video_hr, &audio_hr), com::S_OK);
    control_->Run();
    intptr_t p1 = 0;
    EXPECT_EQ(NextEvent(20000, &p1), media::EC_ERRORABORT);
    EXPECT_EQ(static_cast<com::HRESULT>(p1), VFW_E_INVALID_FILE_FORMAT);
}

TEST_F(ReaderGraph, AudioOnlyStreamOffersNoPictureAndIsHeard) {
    ASSERT_TRUE(g_x->Ok() && g_pulse->Ok());
    com::HRESULT video_hr, audio_hr;
    ASSERT_EQ(Build(Server().Url("/live/audio"), &video_hr, &audio_hr), com::S_OK);
    EXPECT_TRUE(com::FAILED(video_hr));
    EXPECT_EQ(audio_hr, com::S_OK);
    control_->Run();
    EXPECT_NEAR(HeardFrequency(), 440, 20);
}

}  // namespace
}  // namespace asf::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    media::testing::XvfbServer x;
    media::testing::PulseServer pulse;
    asf::testing::g_x = &x;
    asf::testing::g_pulse = &pulse;
    return RUN_ALL_TESTS();
}
