/*
 * Registers the debug category inside a static's initializer, which C++ runs once even when
 * several threads call first.
 */
#include "platform/asf/reader/log.h"

namespace asf::reader {

GstDebugCategory* ReaderLog() {
    static GstDebugCategory* category = [] {
        GstDebugCategory* made = nullptr;
        GST_DEBUG_CATEGORY_INIT(made, "zavreader", 0, "ASF reader: connections, reconnects, key frames");
        return made;
    }();
    return category;
}

}  // namespace asf::reader
