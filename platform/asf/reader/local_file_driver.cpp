#include "platform/asf/reader/local_file_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/framing.h"
#include "platform/asf/protocol/packets.h"

namespace asf::reader {
namespace {

// The largest single read: a stop waits for at most one of these.
constexpr size_t kChunk = 64 * 1024;

class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// What a path that is not a regular file is, for the detail.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// `path` opened for reading, or -1 with `failure` filled. Only a regular file is read: a named
// pipe's open waits for a writer and its reads for data, a device such as /dev/zero never ends,
// and no such wait could be cancelled. The open itself does not wait (a pipe put in the file's
// place after the look at it is found by the second look).
int OpenRegularFile(const std::string& path, OpenFailure& failure) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE,
                 path + ": not a file to play (" + KindOf(info.st_mode) + ")");
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        FailOpen(failure, com::E_FILE_NOT_FOUND, path + ": cannot open the file: " + std::strerror(errno));
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE,
                 path + ": not a file to play (" + KindOf(info.st_mode) + ")");
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `out.size()` bytes from the file's current position; fewer only at its end. A
// regular file's reads never wait for data that is not there. Returns the count, or -1 on an
// error.
ssize_t ReadFull(int fd, std::span<uint8_t> out) {
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = read(fd, out.data() + got, std::min(out.size() - got, kChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

HRESULT OpenLocalFile(const protocol::Location& location, const OpenOptions& options, OpenedStream& out,
                      OpenFailure& failure) {
    const std::string& path = location.file_path;
    File file(OpenRegularFile(path, failure));
    if (file.Fd() < 0) return failure.hr;
    std::vector<uint8_t> bytes(30);
    ssize_t got = ReadFull(file.Fd(), bytes);
    if (got < 0) return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": " + std::strerror(errno));
    bytes.resize(static_cast<size_t>(got));
    uint64_t need = protocol::ExpectedHeaderSize(bytes);
    if (need == 0) return FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE, path + ": not an ASF file");
    if (need > protocol::kMaxHeaderSize)
        return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": header too large");
    size_t had = bytes.size();
    bytes.resize(need);
    if (ReadFull(file.Fd(), std::span(bytes).subspan(had)) != static_cast<ssize_t>(need - had))
        return FailOpen(failure, VFW_E_INVALID_FILE_FORMAT, path + ": the ASF header is truncated");
    out.kind = SourceKind::kLocalFile;
    out.location = location;
    return AcceptHeader(std::move(bytes), options, out, failure);
}

void DriveLocalFile(OpenedStream& opened, const StreamOptions&, net::Canceller& canceller, DemuxFeed& feed,
                    StreamCounters&) {
    const std::string& path = opened.location.file_path;
    OpenFailure failure;
    File file(OpenRegularFile(path, failure));
    if (file.Fd() < 0) return feed.Fail(failure.hr, failure.detail);
    if (lseek(file.Fd(), static_cast<off_t>(opened.header_bytes.size()), SEEK_SET) < 0)
        return feed.Fail(VFW_E_INVALID_FILE_FORMAT, path + ": " + std::strerror(errno));
    protocol::PacketStartCheck starts(opened.header.packet_size);
    std::vector<uint8_t> chunk(kChunk);
    while (!canceller.Cancelled()) {
        ssize_t n = ReadFull(file.Fd(), chunk);
        if (n < 0) return feed.Fail(VFW_E_INVALID_FILE_FORMAT, path + ": " + std::strerror(errno));
        if (n == 0) break;
        std::span<const uint8_t> got = std::span(chunk).first(static_cast<size_t>(n));
        if (auto error = starts.Push(got))
            return feed.Fail(VFW_E_INVALID_FILE_FORMAT, path + ": " + error->Text());
        if (!feed.Push(got, false)) return;
    }
    if (!canceller.Cancelled()) feed.End();
}

}  // namespace asf::reader
