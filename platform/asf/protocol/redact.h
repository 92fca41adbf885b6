// What of a URL may be written to a log or shown: everything but its user information. A URL may
// carry a user name and a password ("http://user:secret@host/"); they must not reach stderr, the
// error details a program keeps, or a window.
#pragma once

#include <string>
#include <string_view>

namespace asf::protocol {

// `text` with the user information ("user:password@", "user@") taken out of every URL in it, a
// URL being a scheme and "://" up to the next '/', '?', '#', blank or quote; the rest is kept as
// it is. Used on every URL and every detail that names one before it is logged or kept for
// display. Pure; any thread.
std::string WithoutUserInfo(std::string_view text);

}  // namespace asf::protocol
