// Where the running-object table publishes its entries and how an item text becomes a file name.
// Shared by the table's server and by the tools that list and ask the entries.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

namespace com::rot {

// The longest socket path the kernel accepts, without the terminating zero.
inline constexpr size_t kMaxSocketPath = 107;
// The longest entry file name: what is left of a socket path after "/proc/self/fd/<int>/", the
// way SocketAddress reaches an entry in a folder too deep for a socket path.
inline constexpr size_t kMaxEntryName = kMaxSocketPath - (sizeof "/proc/self/fd/2147483647/" - 1);

// The address of the socket file at `path`, valid while this object lives. A path longer than an
// address holds is reached through a descriptor of its folder, so entries work however deep the
// user's runtime folder is. Not Ok (errno set) when the folder cannot be opened or the file name
// alone is too long. Any thread; one object per call.
class SocketAddress {
public:
    explicit SocketAddress(const std::string& path);
    ~SocketAddress();
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool Ok() const { return ok_; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t Size() const { return sizeof address_; }

private:
    sockaddr_un address_{};
    int folder_ = -1;
    bool ok_ = false;
};

// The current user's directory: "$XDG_RUNTIME_DIR/zavuveraz" when that variable holds an absolute
// path, else "<tmp>/zavuveraz-<uid>" in $TMPDIR or /tmp. When another user took that name first
// (or it is unfit), the first in name order of the "<tmp>/zavuveraz-<uid>-XXXXXX" folders that are
// fit, if any. Nothing is created here; the path may be refused by CheckUserDirectory. Any thread.
std::string UserDirectoryPath();

// For the server: sets `path` to the directory to publish into, made when missing. Without a
// runtime folder, when the fallback name is refused, a fresh "<tmp>/zavuveraz-<uid>-XXXXXX" is
// made (mkdtemp), which UserDirectoryPath then finds. Returns empty on success, else a sentence
// saying why there is no directory. Any thread.
std::string PrepareUserDirectory(std::string& path);

// Empty when `path` is fit to hold the entries: a real directory (not a link) owned by the
// effective user, with no permission bits for group or others. Otherwise a sentence saying why
// it is refused. With `create` a missing directory is made with mode 0700 first.
std::string CheckUserDirectory(const std::string& path, bool create);

// File names are the item text with '%', '/', control and non-ASCII bytes (and a leading '.')
// written as %XX, so every item text has exactly one name and no name is hidden or a path.
std::string EncodeEntryName(std::string_view item);
// The item text of a file name; empty for a name EncodeEntryName never makes.
std::optional<std::string> DecodeEntryName(std::string_view name);

}  // namespace com::rot
