// Small rules of the application shell that do not need a window system: the application title
// derived from the executable's path, the full stop of error texts, and the start-up show commands.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace forms {

// The title from the executable's path, already decoded to wide characters: the part after the
// last "/" or "\", cut at its first ".", lower-cased from the second character on with the
// C library's current locale. "/opt/ZAVUVERAZ.EXE" gives "Zavuveraz"; "a.b.exe" gives "a".
std::wstring ApplicationTitleFromPath(std::wstring_view path);

// Decodes bytes of the current locale's multibyte encoding; an invalid sequence becomes U+FFFD.
std::wstring DecodeLocale(std::string_view bytes);

// The text of an error box: a full stop is appended when the message is not empty and its last
// character's code is above that of "." (so "!", ")", "," and "." endings stay as they are).
std::string WithFullStop(std::string message);

// How the main window is first shown; the values are the show-command numbers launchers pass.
enum class ShowCommand { kNormal = 1, kMaximized = 3, kMinimizedNoActivate = 7 };

}  // namespace forms
