/*
 * Independent text helpers that keep no state between calls; the title and the decoding depend on
 * the C library's current locale.
 */
#include "platform/forms/rules.h"

#include <cwchar>
#include <cwctype>

namespace forms {

std::wstring ApplicationTitleFromPath(std::wstring_view path) {
    size_t separator = path.find_last_of(L"/\\");
    std::wstring_view name = separator == std::wstring_view::npos ? path : path.substr(separator + 1);
    // Without a dot, find gives npos and the whole name stays.
    name = name.substr(0, name.find(L'.'));
    std::wstring title(name);
    for (size_t i = 1; i < title.size(); ++i) title[i] = static_cast<wchar_t>(std::towlower(title[i]));
    return title;
}

std::wstring DecodeLocale(std::string_view bytes) {
    std::wstring out;
    std::mbstate_t state{};
    size_t i = 0;
    while (i < bytes.size()) {
        wchar_t c = 0;
        size_t used = std::mbrtowc(&c, bytes.data() + i, bytes.size() - i, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            // A broken or cut sequence: show one replacement and resynchronise on the next byte.
            out.push_back(L'\uFFFD');
            // The state is unspecified after an invalid sequence and half-filled after a cut one,
            // so decoding restarts from a fresh one.
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        out.push_back(c);
        // A result of 0 means a null character, which still takes up one byte; without this the
        // loop would never end.
        i += used == 0 ? 1 : used;
    }
    return out;
}

std::string WithFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message.push_back('.');
    return message;
}

}  // namespace forms
