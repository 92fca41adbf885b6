// Memory a server can make the reader keep: tiny packets that the reader pads to a 64 KiB packet
// each, sent for one stream only, within the preroll, or an hour ahead into full queues. What the
// process holds is read from the allocator (a sanitizer build counts live blocks only, not those
// it keeps aside after they are freed).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZAV_ASAN)
// The sanitizer's allocator statistics (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "platform/asf/errors.h"
#include "tests/support/stream_server.h"
#include "tests/unit/platform/asf/reader/reader_pipeline.h"

namespace asf::testing {
namespace {

size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(ZAV_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Two queues of 4096 payloads copied out of their packets, and what the demuxer may hold before it
// shows its streams (16 MiB), with room for the decoders' own: a reader that keeps the padded
// packets holds hundreds of megabytes on each of these floods.
constexpr size_t kBound = 40u << 20;

struct Flood {
    const char* name;
    const char* path;
    bool fails;  // the reader must break the stream off with an error

    friend void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.path; }
};

class PinnedMemory : public ::testing::TestWithParam<Flood> {};

TEST_P(PinnedMemory, StaysBoundedWhileTheServerFloods) {
    const Flood& flood = GetParam();
    {
        // Decoders and their tables are loaded once per process; they are not what is measured.
        ReaderPipeline warm;
        ASSERT_EQ(warm.Load(Server().Url("/D11Cam4")), com::S_OK) << warm.Detail();
        warm.Run();
        ASSERT_TRUE(warm.WaitFor([](const Seen& s) { return s.error != 0 || s.yellow_frames >= 5; }, 20000));
    }
    const size_t done_before = Count(Server().Log(), "\"flood_done\": true");
    const size_t baseline = AllocatedBytes();
    size_t peak = baseline;
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(Server().Url(flood.path)), com::S_OK) << playback.Detail();
    playback.Run();
    auto sample = [&](const Seen&) {
        peak = std::max(peak, AllocatedBytes());
        return false;
    };
    // Until the server sent the whole flood or the reader gave up on it; then until the reader
    // took no more packets for a while (it holds back once its queues are full), for what was still
    // on its way.
    int waited = 0;
    for (; waited < 90000; waited += 100) {
        playback.WaitFor(sample, 100);
        if (playback.Observed().error != 0 || Count(Server().Log(), "\"flood_done\": true") > done_before)
            break;
    }
    for (int packets = -1, still = 0; waited < 90000 && still < 2000; waited += 100) {
        playback.WaitFor(sample, 100);
        int now = playback.Counts().packets;
        still = now == packets ? still + 100 : 0;
        packets = now;
    }
    std::printf("%s: %zu MiB more at the peak than before (%s)\n", flood.path, (peak - baseline) >> 20,
                playback.Observed().error ? playback.Observed().error_detail.c_str() : "no error");
    EXPECT_LT(peak - baseline, kBound)
        << "grew from " << (baseline >> 20) << " MiB to " << (peak >> 20) << " MiB";
    if (flood.fails) {
        EXPECT_EQ(com::FormatHresult(playback.Observed().error),
                  com::FormatHresult(VFW_E_INVALID_FILE_FORMAT));
        EXPECT_NE(playback.Observed().error_detail.find("without data for every stream"), std::string::npos)
            << playback.Observed().error_detail;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, PinnedMemory,
    ::testing::Values(
        // The header lists picture and sound; only sound comes, so the demuxer shows no stream.
        Flood{"OneStreamOnly", "/bad/starved-stream", true},
        // Both come, all at time 0, which the preroll holds back.
        Flood{"WithinThePreroll", "/bad/below-preroll", true},
        // The streams are shown and playing; the queues fill with payloads an hour ahead.
        Flood{"TinyPayloadsAhead", "/bad/tiny-payloads", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace asf::testing
