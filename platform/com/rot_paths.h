// Where the running-object table publishes its entries and how an item text becomes a file name.
// Shared by the table's server and by the tools that list and ask the entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace com::rot {

// The longest socket path the kernel accepts, without the terminating zero.
inline constexpr size_t kMaxSocketPath = 107;

// The current user's directory: "$XDG_RUNTIME_DIR/zavuveraz" when that variable holds an absolute
// path, else "/tmp/zavuveraz-<uid>". Nothing is checked or created here.
std::string UserDirectoryPath();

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
