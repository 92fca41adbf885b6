// How many requests a playlist can draw out of the reader: a list of thousands of entries, one
// that nests itself under ever new names, and a live stream whose server answers a reconnect with
// such a list all cost a handful of requests, counted at servers on 127.0.0.1, instead of a
// request to the hosts the list names for every entry for as long as the graph exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "platform/asf/errors.h"
#include "tests/support/stream_server.h"
#include "tests/unit/platform/asf/reader/counting_server.h"
#include "tests/unit/platform/asf/reader/reader_pipeline.h"

namespace asf::testing {
namespace {

// The reader's budget: requests of one open, redirects included, and entries of one list.
constexpr size_t kRequestsPerOpen = 16;
constexpr size_t kEntriesPerList = 8;
constexpr int kThousands = 3000;

Reply List(const std::vector<std::string>& references) {
    return Answer(200, "video/x-ms-asf", Asx(references));
}

// The host a hostile list points the player at: every entry is a missing stream there.
struct Elsewhere {
    CountingServer server{[](const SeenRequest&) { return Answer(404, "text/plain", "none here"); }};

    // Named apart by `list`, so that no entry repeats one the reader has tried.
    std::vector<std::string> Entries(int count, int list = 0) const {
        std::vector<std::string> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(server.Url("/s/" + std::to_string(list) + "/" + std::to_string(i)));
        return entries;
    }
};

struct ListCase {
    const char* name;
    // The answer to a request for "/list/<n>"; the reader opens "/list/0".
    std::function<Reply(const SeenRequest& request, const Elsewhere& elsewhere)> answer;
    bool plays;
    size_t most_elsewhere;  // requests the other host may see

    friend void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<std::string> With(std::vector<std::string> entries, const std::string& first) {
    entries.insert(entries.begin(), first);
    return entries;
}

class PlaylistOpen : public ::testing::TestWithParam<ListCase> {};

TEST_P(PlaylistOpen, SendsAHandfulOfRequests) {
    const ListCase& c = GetParam();
    // The stream server starts on first use; not inside a handler while the reader waits.
    Server();
    Elsewhere elsewhere;
    CountingServer server([&](const SeenRequest& request) { return c.answer(request, elsewhere); });
    ReaderPipeline playback;
    com::HRESULT hr = playback.Load(server.Url("/list/0"));

    EXPECT_EQ(com::SUCCEEDED(hr), c.plays) << com::FormatHresult(hr) << " " << playback.Detail();
    const size_t there = elsewhere.server.Seen().size();
    const size_t here = server.Seen().size();
    EXPECT_LE(there, c.most_elsewhere);
    EXPECT_LE(here + there, kRequestsPerOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PlaylistOpen,
    ::testing::Values(ListCase{"Flat",
                               [](const SeenRequest&, const Elsewhere& elsewhere) {
                                   return List(elsewhere.Entries(kThousands));
                               },
                               false, kEntriesPerList},
                      // Each list names a new list first, then thousands of entries: depth and repeat limits
                      // alone let it branch into the thousands.
                      ListCase{"Nested",
                               [](const SeenRequest& request, const Elsewhere& elsewhere) {
                                   int level = std::stoi(request.target.substr(std::string("/list/").size()));
                                   return List(With(elsewhere.Entries(kThousands, level),
                                                    "/list/" + std::to_string(level + 1)));
                               },
                               false, kRequestsPerOpen},
                      // A list of a few alternates of which a later one plays still plays.
                      ListCase{"AlternateFound",
                               [](const SeenRequest&, const Elsewhere& elsewhere) {
                                   std::vector<std::string> entries = elsewhere.Entries(5);
                                   entries.push_back(
                                       Server().Url("/vod/audio"));  // started before the server
                                   return List(entries);
                               },
                               true, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A live stream that drops, and whose server then refuses the play request the reader sends at once
// and answers every describe with a list of thousands: the reader describes the stream's own URL
// again, takes the list as no stream and goes on reconnecting by its rules, one describe an attempt.
TEST(PlaylistReconnect, DescribesTheStreamAgainAndFollowsNoList) {
    Elsewhere elsewhere;
    const std::string list = Asx(elsewhere.Entries(kThousands));
    const int stream_server = Server().Port();
    int describes = 0;  // on the server's thread
    int plays = 0;
    CountingServer server([&](const SeenRequest& request) {
        Reply relay;
        relay.relay_port = stream_server;
        // A second or two of the live stream (a pass), then the connection drops.
        if (request.play) relay.relay_bytes = 256 * 1024;
        if (request.play && ++plays > 1) return Answer(503, "text/plain", "restarting");
        if (request.play || ++describes == 1) return relay;
        return Answer(200, "video/x-ms-asf", list);
    });
    ReaderPipeline playback;
    ASSERT_EQ(playback.Load(server.Url("/D11Cam4")), com::S_OK) << playback.Detail();
    playback.Run();
    ASSERT_TRUE(playback.WaitFor(
        [&](const Seen& s) { return s.ended || s.error != 0 || playback.Counts().reconnects >= 3; }, 60000))
        << "no third reconnect";
    EXPECT_FALSE(playback.Observed().ended);
    EXPECT_EQ(playback.Observed().error, 0) << playback.Observed().error_detail;

    const std::vector<SeenRequest> seen = server.Seen();
    const size_t there = elsewhere.server.Seen().size();
    // Read after the requests: the count only grows, and each attempt counts before it sends.
    const size_t attempts = 1 + static_cast<size_t>(playback.Counts().reconnects);
    EXPECT_EQ(there, 0u) << "a reconnect followed the list";
    EXPECT_LE(seen.size() + there, kRequestsPerOpen * attempts);
    // The stream's own play, the one sent at once after the drop (refused), and none after a list.
    const size_t played = std::count_if(seen.begin(), seen.end(), [](const SeenRequest& r) { return r.play; });
    EXPECT_EQ(played, 2u) << "a list was taken for the stream";
    EXPECT_LE(seen.size() - played, attempts);
}

}  // namespace
}  // namespace asf::testing
