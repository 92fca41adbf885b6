// A stream whose data holds a whole second header where a packet belongs, on each way data comes
// in: framed, a plain web file, a local file. The streamer ends it as broken framing, and the
// demuxer never gets that header: it would build its streams, and the decoders for them, from a
// header the reader never parsed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/asf/errors.h"
#include "platform/asf/net/http.h"
#include "platform/asf/reader/streamer.h"
#include "tests/support/stream_server.h"

namespace asf::testing {
namespace {

const std::vector<uint8_t> kHeaderGuid{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Keeps every push after the first (the header the streamer makes for the demuxer).
class RecordingFeed final : public reader::DemuxFeed {
public:
    bool Push(std::span<const uint8_t> bytes, bool) override {
        if (pushes_++ > 0) data_.insert(data_.end(), bytes.begin(), bytes.end());
        return true;
    }
    void LayoutChanged(const reader::OpenedStream&) override {}
    void End() override { ended_ = true; }
    void Fail(com::HRESULT hr, const std::string& detail) override {
        failed_ = hr;
        detail_ = detail;
    }

    int pushes_ = 0;
    std::vector<uint8_t> data_;
    bool ended_ = false;
    com::HRESULT failed_ = com::S_OK;
    std::string detail_;
};

// The plain file of the server's hostile stream, saved once as a local file.
std::string LocalCopy() {
    static std::once_flag once;
    static std::string path = ::testing::TempDir() + "zav_chained_" + std::to_string(getpid()) + ".asf";
    std::call_once(once, [] { SaveTo(Server().Url("/bad/chained-header?route=file"), path); });
    return "file://" + path;
}

struct Route {
    const char* name;
    std::string (*url)();
    reader::SourceKind kind;
};

class HeaderAmongTheData : public ::testing::TestWithParam<Route> {};

TEST_P(HeaderAmongTheData, IsBrokenFramingAndNeverReachesTheDemuxer) {
    const Route& route = GetParam();
    reader::OpenedStream opened;
    reader::OpenFailure failure;
    net::Canceller canceller;
    ASSERT_EQ(reader::Open(route.url(), {}, canceller, opened, failure), com::S_OK) << failure.detail;
    ASSERT_EQ(opened.kind, route.kind);
    RecordingFeed feed;
    reader::StreamCounters counters;
    reader::Stream(opened, {}, canceller, feed, counters);
    if (opened.kind == reader::SourceKind::kLocalFile) std::remove(opened.location.file_path.c_str());

    EXPECT_EQ(com::FormatHresult(feed.failed_), com::FormatHresult(VFW_E_INVALID_FILE_FORMAT))
        << feed.detail_;
    EXPECT_NE(feed.detail_.find("stream header of its own"), std::string::npos) << feed.detail_;
    EXPECT_FALSE(feed.ended_);
    // The good packets before it went on; the header's GUID never did, not even split over pushes.
    EXPECT_GT(feed.data_.size(), 0u);
    auto guid = std::search(feed.data_.begin(), feed.data_.end(), kHeaderGuid.begin(), kHeaderGuid.end());
    EXPECT_TRUE(guid == feed.data_.end())
        << "the header's GUID reached the demuxer at byte " << guid - feed.data_.begin();
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HeaderAmongTheData,
    ::testing::Values(Route{"Framed", [] { return Server().Url("/bad/chained-header"); },
                            reader::SourceKind::kFramed},
                      Route{"PlainWebFile", [] { return Server().Url("/bad/chained-header?route=file"); },
                            reader::SourceKind::kRawHttp},
                      Route{"LocalFile", LocalCopy, reader::SourceKind::kLocalFile}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace asf::testing
