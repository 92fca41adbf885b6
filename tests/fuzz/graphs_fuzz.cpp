// libFuzzer target for what reads bytes from other processes in zavuveraz-graphs: the JSON
// reader with both renderers behind it, and the entry-name decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/rot_paths.h"
#include "tools/graphs/json.h"
#include "tools/graphs/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    graphs::JsonResult parsed = graphs::ParseJson(text);
    if (parsed.value) {
        graphs::RenderText("fuzz", *parsed.value);
        graphs::RenderDot("fuzz", *parsed.value);
    } else if (parsed.offset > size) {
        __builtin_trap();
    }
    // A name that decodes must be the one spelling of its item.
    if (auto item = com::rot::DecodeEntryName(text); item && com::rot::EncodeEntryName(*item) != text)
        __builtin_trap();
    return 0;
}
