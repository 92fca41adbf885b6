// A file on this machine opened only when it is a regular one, and read in bounded pieces: what
// the local file driver and a local playlist read. Private to the reader.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/asf/reader/opener.h"

namespace asf::reader {

// The largest single read: a stop waits for at most one of these.
constexpr size_t kChunk = 64 * 1024;

// An open descriptor, closed with this object; -1 holds none.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// `path` opened for reading, or -1 with `failure` filled. Only a regular file is read: a named
// pipe's open waits for a writer and its reads for data, a device such as /dev/zero never ends,
// and no such wait could be cancelled. The open itself does not wait (a pipe put in the file's
// place after the look at it is found by the second look). Any thread.
int OpenRegularFile(const std::string& path, OpenFailure& failure);

// Reads up to `out.size()` bytes from the file's current position, kChunk at a time; fewer only at
// its end. A regular file's reads never wait for data that is not there. Returns the count, or -1
// on an error (errno tells it). Any thread.
ssize_t ReadFull(int fd, std::span<uint8_t> out);

}  // namespace asf::reader
