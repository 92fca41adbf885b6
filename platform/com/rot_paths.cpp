#include "platform/com/rot_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

// Without a runtime folder the entries go into the shared temporary folder, where anyone may have
// taken our name first.
std::string SharedTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

std::string FallbackName() {
    return "zavuveraz-" + std::to_string(geteuid());
}

// The first (in name order) of "<fallback>-XXXXXX" in `folder` that is fit to hold the entries:
// where the table went when another user held the fallback name. Empty when there is none.
std::string FirstAlternative(const std::string& folder) {
    std::string prefix = FallbackName() + "-";
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (CheckUserDirectory(folder + "/" + name, false).empty()) return folder + "/" + name;
    return {};
}

}  // namespace

std::string UserDirectoryPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/zavuveraz";
    std::string folder = SharedTemporaryFolder();
    std::string path = folder + "/" + FallbackName();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || CheckUserDirectory(path, false).empty()) return path;
    std::string alternative = FirstAlternative(folder);
    return alternative.empty() ? path : alternative;
}

std::string PrepareUserDirectory(std::string& path) {
    path = UserDirectoryPath();
    std::string refusal = CheckUserDirectory(path, true);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (refusal.empty() || (runtime && runtime[0] == '/')) return refusal;
    // The fallback name is someone else's (or unfit): a fresh folder of an unguessable name, which
    // no one can have taken, and which clients find by its prefix.
    std::string fresh = SharedTemporaryFolder() + "/" + FallbackName() + "-XXXXXX";
    if (!mkdtemp(fresh.data())) return refusal + "; cannot create " + fresh + ": " + std::strerror(errno);
    // Another process of ours may have made one at the same moment: all use the first in name order.
    path = UserDirectoryPath();
    if (path != fresh) rmdir(fresh.c_str());
    return CheckUserDirectory(path, false);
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
