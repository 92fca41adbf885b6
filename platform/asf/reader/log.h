// The reader's own GStreamer debug category, "zavreader": connections opened and closed and why,
// headers taken, waits for a key frame, drops and reconnects. Silent unless asked for, e.g. with
// GST_DEBUG=zavreader:5; URLs in it carry no user information.
#pragma once

#include <gst/gst.h>

namespace asf::reader {

// The category, registered on first use. Any thread.
GstDebugCategory* ReaderLog();

}  // namespace asf::reader

#define ZAV_READER_INFO(...) GST_CAT_INFO(::asf::reader::ReaderLog(), __VA_ARGS__)
#define ZAV_READER_DEBUG(...) GST_CAT_DEBUG(::asf::reader::ReaderLog(), __VA_ARGS__)
#define ZAV_READER_LOG(...) GST_CAT_LOG(::asf::reader::ReaderLog(), __VA_ARGS__)
