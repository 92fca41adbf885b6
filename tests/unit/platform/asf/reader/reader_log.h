// The reader's own log (its "zavreader" debug category, down to INFO) kept in memory while an
// object of this class lives, for a failing case to show what the reader did: its connections,
// reconnects and waits for a key frame. Other categories keep their thresholds.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace asf::testing {

class ReaderLog {
public:
    ReaderLog();
    ~ReaderLog();
    ReaderLog(const ReaderLog&) = delete;
    ReaderLog& operator=(const ReaderLog&) = delete;

    // The last `lines` messages, one per line, each with its time since the log began.
    std::string Tail(size_t lines = 40) const;

    void Add(std::string line);

private:
    const bool quiet_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace asf::testing
