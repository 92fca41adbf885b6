#include "tests/unit/platform/asf/reader/reader_log.h"

#include <gst/gst.h>

#include <cstdio>

namespace asf::testing {
namespace {

// A case's worth of connections; older lines go half at a time.
constexpr size_t kKept = 400;

void Collect(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
             GstDebugMessage* message, gpointer data) {
    if (level > GST_LEVEL_INFO || g_strcmp0(gst_debug_category_get_name(category), "zavreader") != 0) return;
    const gchar* text = gst_debug_message_get(message);
    char at[32];
    std::snprintf(at, sizeof at, "%.3f ", static_cast<double>(g_get_monotonic_time()) / 1e6);
    static_cast<ReaderLog*>(data)->Add(std::string(at) + gst_debug_level_get_name(level) + " " + (text ? text : ""));
}

}  // namespace

ReaderLog::ReaderLog() : quiet_(g_getenv("GST_DEBUG") == nullptr) {
    // Unless someone asked for GStreamer's log, what this collects stays out of the case's output
    // until the case prints it.
    if (quiet_) gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_set_threshold_for_name("zavreader", GST_LEVEL_INFO);
    gst_debug_add_log_function(Collect, this, nullptr);
    gst_debug_set_active(TRUE);
}

ReaderLog::~ReaderLog() {
    gst_debug_remove_log_function_by_data(this);
    if (quiet_) gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
}

void ReaderLog::Add(std::string line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= kKept) lines_.erase(lines_.begin(), lines_.begin() + kKept / 2);
    lines_.push_back(std::move(line));
}

std::string ReaderLog::Tail(size_t lines) const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (size_t i = lines_.size() > lines ? lines_.size() - lines : 0; i < lines_.size(); ++i)
        out += lines_[i] + "\n";
    return out;
}

}  // namespace asf::testing
