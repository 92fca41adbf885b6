/*
 * Opens a path only if it is a regular file, checking the type by name before the open and on the
 * descriptor after it, then reads it in bounded pieces. The caller owns the returned descriptor.
 */
#include "platform/asf/reader/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/asf/errors.h"

namespace asf::reader {
namespace {

// What a path that is not a regular file is, for the detail.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

File::~File() {
    if (fd_ >= 0) close(fd_);
}

int OpenRegularFile(const std::string& path, OpenFailure& failure) {
    struct stat info {};
    // A failed stat is let through, so that open fails next and its errno supplies the reason.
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
    // This checks the file actually opened, since the path may have been replaced after stat.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        FailOpen(failure, VFW_E_UNKNOWN_FILE_TYPE,
                 path + ": not a file to play (" + KindOf(info.st_mode) + ")");
        close(fd);
        return -1;
    }
    return fd;
}

// Loops because one read may return less than asked: 150000 bytes take at least three, of 65536,
// 65536 and 18928.
ssize_t ReadFull(int fd, std::span<uint8_t> out) {
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = read(fd, out.data() + got, std::min(out.size() - got, kChunk));
        // A signal interrupted the read before any data came, so it is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace asf::reader
