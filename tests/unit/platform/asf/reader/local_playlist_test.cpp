// A playlist saved on this machine plays its first entry that plays, as the same list from a server
// does, with the same limits; an entry that is no network stream (a file: URL, a path, another
// scheme) is refused with a line on stderr, even where it names a real ASF file here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>

#include "platform/asf/errors.h"
#include "tests/support/stream_server.h"
#include "tests/unit/platform/asf/reader/counting_server.h"
#include "tests/unit/platform/asf/reader/reader_pipeline.h"

namespace asf::testing {
namespace {

// What a list may draw out of the reader: the list itself counts as the open's first request.
constexpr size_t kRequestsPerOpen = 16;
constexpr size_t kEntriesPerList = 8;

// A folder of this test's own, with a real ASF file in it that refused entries name.
struct Folder {
    std::string path = ::testing::TempDir() + "zav_local_list_" + std::to_string(getpid());
    std::string clip = path + "/clip.asf";

    Folder() {
        std::filesystem::create_directories(path);
        EXPECT_TRUE(SaveTo(Server().Url("/file/av.asf"), clip));
    }
    ~Folder() { std::filesystem::remove_all(path); }

    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(path + "/" + name, std::ios::binary) << text;
        return path + "/" + name;
    }
};

// Where the lists point besides the stream server: every entry is a missing stream there.
struct Missing {
    CountingServer server{[](const SeenRequest&) { return Answer(404, "text/plain", "none here"); }};

    std::vector<std::string> Entries(int count) const {
        std::vector<std::string> entries;
        for (int i = 0; i < count; ++i) entries.push_back(server.Url("/s/" + std::to_string(i)));
        return entries;
    }
};

struct LocalList {
    const char* name;
    const char* file;  // the list's file name: the extension is no part of what it is
    std::function<std::string(const Folder& folder, const Missing& missing)> text;
    com::HRESULT hr;
    std::vector<std::string> refused;  // the entries named in the refusal lines, in order ({clip}:
                                       // the folder's ASF file)
    size_t most_missing = 0;           // requests the other server may see

    friend void PrintTo(const LocalList& c, std::ostream* out) { *out << c.name; }
};

std::string Good() {
    return Server().Url("/vod/audio");
}

class LocalPlaylist : public ::testing::TestWithParam<LocalList> {};

TEST_P(LocalPlaylist, PlaysItsFirstNetworkEntryThatPlaysAndRefusesTheRest) {
    const LocalList& c = GetParam();
    Folder folder;
    Missing missing;
    const std::string list = folder.Write(c.file, c.text(folder, missing));
    ReaderPipeline playback;
    ::testing::internal::CaptureStderr();
    com::HRESULT hr = playback.Load(list);
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(com::FormatHresult(hr), com::FormatHresult(c.hr)) << playback.Detail();
    std::vector<std::string> refused;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("playlist " + list + ": entry ");
        if (at == std::string::npos) continue;
        const size_t open = line.find('"', at);
        const size_t close = line.find("\" refused: ", open + 1);
        ASSERT_NE(close, std::string::npos) << line;
        refused.push_back(line.substr(open + 1, close - open - 1));
    }
    std::vector<std::string> expected;
    for (std::string entry : c.refused) {
        if (size_t at = entry.find("{clip}"); at != std::string::npos) entry.replace(at, 6, folder.clip);
        expected.push_back(entry);
    }
    EXPECT_EQ(refused, expected) << said;
    EXPECT_LE(missing.server.Seen().size(), c.most_missing);
    EXPECT_LE(missing.server.Seen().size(), kRequestsPerOpen - 1);
    if (hr == com::S_OK) {
        EXPECT_EQ(playback.PinIds().size(), 1u);  // the tone of /vod/audio
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, LocalPlaylist,
    ::testing::Values(
        LocalList{
            "Xml", "list.asx", [](const Folder&, const Missing&) { return Asx({Good()}); }, com::S_OK, {}},
        LocalList{"ReferenceForm",
                  "list.wvx",
                  [](const Folder&, const Missing&) { return "[Reference]\r\nRef1=" + Good() + "\r\n"; },
                  com::S_OK,
                  {}},
        LocalList{"MmsEntry",
                  "saved list",
                  [](const Folder&, const Missing&) { return Asx({"mms" + Good().substr(4)}); },
                  com::S_OK,
                  {}},
        LocalList{"MissingThenGood",
                  "list.wax",
                  [](const Folder&, const Missing& missing) {
                      std::vector<std::string> entries = missing.Entries(2);
                      entries.push_back(Good());
                      return Asx(entries);
                  },
                  com::S_OK,
                  {},
                  2},
        // A list someone sent must not open files here: not even a real ASF file, however named.
        LocalList{"FileThenGood",
                  "list.asx",
                  [](const Folder& folder, const Missing&) {
                      return Asx({"file://" + folder.clip, Good()});
                  },
                  com::S_OK,
                  {"file://{clip}"}},
        LocalList{"FilesOnly",
                  "list.asx",
                  [](const Folder& folder, const Missing&) {
                      return Asx({"file://" + folder.clip, folder.clip, "clip.asf", "./clip.asf"});
                  },
                  VFW_E_INVALID_FILE_FORMAT,
                  {"file://{clip}", "{clip}", "clip.asf", "./clip.asf"}},
        LocalList{"FileInReferenceForm",
                  "list.asx",
                  [](const Folder& folder, const Missing&) {
                      return "[Reference]\nRef1=file://" + folder.clip + "\n";
                  },
                  VFW_E_INVALID_FILE_FORMAT,
                  {"file://{clip}"}},
        LocalList{"OtherSchemes",
                  "list.asx",
                  [](const Folder&, const Missing&) {
                      return Asx({"rtsp://127.0.0.1:1/x", "smb://h/x.asf"});
                  },
                  VFW_E_INVALID_FILE_FORMAT,
                  {"rtsp://127.0.0.1:1/x", "smb://h/x.asf"}},
        // The same limit as a list from a server: a handful of a thousand are tried.
        LocalList{"AThousand",
                  "list.asx",
                  [](const Folder&, const Missing& missing) { return Asx(missing.Entries(1000)); },
                  com::E_FILE_NOT_FOUND,
                  {},
                  kEntriesPerList},
        LocalList{"NotAPlaylist",
                  "list.asx",
                  [](const Folder&, const Missing&) { return std::string("hello\n"); },
                  VFW_E_UNKNOWN_FILE_TYPE,
                  {}},
        LocalList{"TooLarge",
                  "list.asx",
                  [](const Folder&, const Missing&) { return Asx({Good()}) + std::string(64 * 1024, ' '); },
                  VFW_E_INVALID_FILE_FORMAT,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace asf::testing
