// What of a URL, or of any text a server sent, may be written to a log or shown: a URL without its
// user information, since it may carry a user name and a password ("http://user:secret@host/"),
// and server text without the control characters a terminal would obey. Neither must reach
// stderr, the error details a program keeps, or a window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace asf::protocol {

// `text` with the user information ("user:password@", "user@") taken out of every URL in it, a
// URL being a scheme, a colon and any slashes up to the next blank or quote. The user information
// ends at the last '@' before the host: within the authority, or anywhere in the URL when the
// authority is no plain host[:port] (a password typed with '/', '?' or '#' in it). The rest is
// kept as it is. Used on every URL and every detail that names one before it is logged or kept
// for display. Linear in the length of `text`. Pure; any thread.
std::string WithoutUserInfo(std::string_view text);

// `text` with the user information of `url`, as ClassifyUrl (url.h) reads it, taken out wherever
// it stands before an '@', then that of any other URL in it as WithoutUserInfo takes it out. A
// password may hold a blank, a quote or an angle bracket, which end a URL in free text but not in
// what the user typed: the details and logs of a stream the user named by `url` go through this,
// and a URL redacts itself as WithoutUserInfoOf(url, url). Defined beside the URL reading it
// shares (url.cpp). Pure; any thread.
std::string WithoutUserInfoOf(std::string_view text, std::string_view url);

// `text` with every control character (C0, DEL, C1) and every byte that is no part of valid UTF-8
// replaced by '?': what a server sent (a reason phrase, a content type) can then not move the
// cursor, retitle or clear a terminal. Pure; any thread.
std::string PrintableText(std::string_view text);

// The most of a server's text that is kept. A reason phrase is a few words and a content type's
// type and subtype are at most 127 characters each; what goes beyond that is no help to anyone
// reading an error, and an unbounded one costs memory and time on every path that shows it.
constexpr size_t kMaxServerText = 256;

// What is kept of a line of text a server sent (a reason phrase, a content type, a server name, a
// status line): its first kMaxServerText bytes, cut before a character that would not fit and
// marked "..." when cut, made printable as PrintableText does. Pure; any thread.
std::string ServerText(std::string_view text);

}  // namespace asf::protocol
