#include "platform/com/rot_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace com::rot {
namespace {

bool NeedsEscape(unsigned char c, bool first) {
    return c < 0x20 || c >= 0x7F || c == '%' || c == '/' || (first && c == '.');
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string UserDirectoryPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/zavuveraz";
    return "/tmp/zavuveraz-" + std::to_string(geteuid());
}

std::string CheckUserDirectory(const std::string& path, bool create) {
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + path + ": " + std::strerror(errno);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "cannot use " + path + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "refusing " + path + ": not a directory";
    if (st.st_uid != geteuid()) return "refusing " + path + ": owned by another user";
    if ((st.st_mode & 077) != 0) return "refusing " + path + ": open to other users";
    return {};
}

SocketAddress::SocketAddress(const std::string& path) {
    address_.sun_family = AF_UNIX;
    std::string reachable = path;
    if (path.size() > kMaxSocketPath) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            errno = ENAMETOOLONG;
            return;
        }
        folder_ = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0) return;
        reachable = "/proc/self/fd/" + std::to_string(folder_) + path.substr(slash);
        if (reachable.size() > kMaxSocketPath) {
            errno = ENAMETOOLONG;
            return;
        }
    }
    std::memcpy(address_.sun_path, reachable.data(), reachable.size());
    ok_ = true;
}

SocketAddress::~SocketAddress() {
    if (folder_ >= 0) close(folder_);
}

std::string EncodeEntryName(std::string_view item) {
    std::string name;
    for (size_t i = 0; i < item.size(); ++i) {
        auto c = static_cast<unsigned char>(item[i]);
        if (NeedsEscape(c, i == 0)) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            name += buf;
        } else {
            name += static_cast<char>(c);
        }
    }
    return name;
}

std::optional<std::string> DecodeEntryName(std::string_view name) {
    std::string item;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            if (NeedsEscape(static_cast<unsigned char>(name[i]), i == 0)) return std::nullopt;
            item += name[i];
            continue;
        }
        int hi = i + 2 < name.size() ? HexDigit(name[i + 1]) : -1;
        int lo = hi >= 0 ? HexDigit(name[i + 2]) : -1;
        if (lo < 0) return std::nullopt;
        auto c = static_cast<unsigned char>(hi * 16 + lo);
        // Only the one encoding is accepted, so two names never mean the same item.
        if (!NeedsEscape(c, item.empty())) return std::nullopt;
        item += static_cast<char>(c);
        i += 2;
    }
    if (item.empty()) return std::nullopt;
    return item;
}

}  // namespace com::rot
