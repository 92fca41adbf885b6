// The running side of the filter graph: state changes of the pipeline, and the event queue that
// bus messages feed from streaming threads.
#include <chrono>
#include <string>
#include <thread>

#include "platform/com/main_thread.h"
#include "platform/media/errors.h"
#include "platform/media/gst/filter_graph.h"
#include "platform/media/gst/log.h"
#include "platform/media/notices.h"

#define GST_CAT_DEFAULT GraphLog()

namespace media::gst {

HRESULT FilterGraph::Run() {
    if (given_up_) return VFW_E_WRONG_STATE;
    if (state_ == State_Running) return com::S_OK;
    for (const Entry& entry : entries_) entry.base->GraphWillRun();
    state_ = State_Running;
    return MovePipeline(GST_STATE_PLAYING);
}

HRESULT FilterGraph::Pause() {
    if (given_up_) return VFW_E_WRONG_STATE;
    // A paused graph holds its devices and connections as a running one does, so the filters open
    // them on the way from stopped; from running they hold them already.
    if (state_ == State_Stopped)
        for (const Entry& entry : entries_) entry.base->GraphWillRun();
    state_ = State_Paused;
    return MovePipeline(GST_STATE_PAUSED);
}

HRESULT FilterGraph::MovePipeline(GstState target) {
    const GstStateChangeReturn result = gst_element_set_state(pipeline_, target);
    GST_INFO_OBJECT(pipeline_, "asked for %s: %s", gst_element_state_get_name(target),
                    gst_element_state_change_return_get_name(result));
    switch (result) {
        case GST_STATE_CHANGE_FAILURE:
            // The cause is on the bus and reaches the queue as an abort or device-lost event; the
            // graph goes back to stopped so that nothing keeps a device open.
            Stop();
            return VFW_E_RUNTIME_ERROR;
        case GST_STATE_CHANGE_ASYNC:
            return com::S_FALSE;
        default:
            return com::S_OK;
    }
}

HRESULT FilterGraph::Stop() {
    if (state_ == State_Stopped) return com::S_OK;
    if (given_up_) {
        state_ = State_Stopped;
        return com::S_OK;
    }
    GST_INFO_OBJECT(pipeline_, "asked for NULL: stopping");
    for (const Entry& entry : entries_) entry.base->GraphWillStop();
    std::vector<FilterBase*> filters;
    for (const Entry& entry : entries_) filters.push_back(entry.base);
    TearDownWithin([pipeline = pipeline_, filters] {
        // Null, not ready: sinks close their devices and sources their connections only there.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        GST_INFO_OBJECT(pipeline, "reached NULL: stopped");
        for (FilterBase* filter : filters) filter->GraphStopped();
    });
    state_ = State_Stopped;
    return com::S_OK;
}

void FilterGraph::TearDownWithin(std::function<void()> teardown) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread worker([teardown = std::move(teardown), done] {
        teardown();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    if (done->cv.wait_for(lock, kTeardownLimit, [&] { return done->done; })) {
        lock.unlock();
        worker.join();
        return;
    }
    // Left to itself, also at the end of the program: a sound server wedged for good must not
    // hold the exit. Nothing it can still reach is taken down by static destructors: the pipeline
    // and the filters stay for good, GStreamer is never torn down, the X error map is never
    // destroyed, and the events it queues go to the main thread's queue, whose poster is taken
    // away before Qt goes.
    worker.detach();
    given_up_ = true;
    for (const Entry& entry : entries_) entry.base->GraphGivenUp();
    Say("the filter graph took longer than " + std::to_string(kTeardownLimit.count()) +
        " ms to stop; it is given up");
}

HRESULT FilterGraph::GetState(int32_t timeout_ms, FILTER_STATE* state) {
    if (!state) return com::E_POINTER;
    *state = state_;
    if (state_ == State_Stopped) return com::S_OK;
    GstClockTime timeout =
        timeout_ms < 0 ? GST_CLOCK_TIME_NONE : static_cast<GstClockTime>(timeout_ms) * GST_MSECOND;
    GstStateChangeReturn result = gst_element_get_state(pipeline_, nullptr, nullptr, timeout);
    if (result == GST_STATE_CHANGE_ASYNC) return VFW_S_STATE_INTERMEDIATE;
    if (result == GST_STATE_CHANGE_FAILURE) return com::E_FAIL;
    return com::S_OK;
}

HRESULT FilterGraph::GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeout_ms) {
    return events_->Get(code, param1, param2, timeout_ms);
}

HRESULT FilterGraph::FreeEventParams(int32_t, intptr_t, intptr_t) {
    return com::S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND window, int32_t message, intptr_t instance) {
    events_->SetNotifyWindow(window, message, instance);
    return com::S_OK;
}

HRESULT GraphEvents::Get(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeout_ms) {
    if (!code || !param1 || !param2) return com::E_POINTER;
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !events_.empty(); };
    if (timeout_ms < 0)
        ready_.wait(lock, ready);
    else
        ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
    if (events_.empty()) return com::E_ABORT;
    Event event = events_.front();
    events_.pop_front();
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return com::S_OK;
}

void GraphEvents::SetNotifyWindow(OAHWND window, int32_t message, intptr_t instance) {
    std::lock_guard lock(mutex_);
    notify_window_ = window;
    notify_message_ = message;
    notify_instance_ = instance;
}

void GraphEvents::Queue(int32_t code, intptr_t param1, intptr_t param2) {
    std::lock_guard lock(mutex_);
    events_.push_back({code, param1, param2});
    ready_.notify_all();
    if (notify_window_)
        com::PostMessage(notify_window_, static_cast<uint32_t>(notify_message_), 0, notify_instance_);
}

namespace {
void HandleError(GstMessage* message, GraphEvents& events);
}  // namespace

GstBusSyncReply FilterGraph::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    GraphEvents& events = **static_cast<std::shared_ptr<GraphEvents>*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            events.Queue(EC_COMPLETE, com::S_OK, 0);
            break;
        case GST_MESSAGE_STATE_CHANGED:
            // What GStreamer's own players do for GST_DEBUG_DUMP_DOT_DIR: the whole pipeline as a
            // Graphviz file once it plays. Does nothing unless that variable names a folder.
            if (GstObject* source = GST_MESSAGE_SRC(message); GST_IS_PIPELINE(source)) {
                GstState old_state = GST_STATE_NULL, state = GST_STATE_NULL;
                gst_message_parse_state_changed(message, &old_state, &state, nullptr);
                GST_INFO_OBJECT(source, "reached %s from %s", gst_element_state_get_name(state),
                                gst_element_state_get_name(old_state));
                if (state == GST_STATE_PLAYING)
                    GST_DEBUG_BIN_TO_DOT_FILE_WITH_TS(GST_BIN(source), GST_DEBUG_GRAPH_SHOW_ALL,
                                                      "zavuveraz-playing");
            }
            break;
        case GST_MESSAGE_ERROR:
            HandleError(message, events);
            break;
        case GST_MESSAGE_APPLICATION:
            if (const GstStructure* fields = gst_message_get_structure(message);
                gst_structure_has_name(fields, kGraphEventMessage)) {
                gint code = 0;
                gint64 param1 = 0, param2 = 0;
                gst_structure_get_int(fields, "code", &code);
                gst_structure_get_int64(fields, "param1", &param1);
                gst_structure_get_int64(fields, "param2", &param2);
                events.Queue(code, static_cast<intptr_t>(param1), static_cast<intptr_t>(param2));
            }
            break;
        default:
            break;
    }
    // Nobody reads the bus: every message is handled here, on the thread that posted it.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

namespace {

// A sink that cannot reach its device: the sound server is gone or the display refuses.
bool IsDeviceLoss(GstMessage* message, const GError* error) {
    if (error->domain != GST_RESOURCE_ERROR) return false;
    GstObject* source = GST_MESSAGE_SRC(message);
    return GST_IS_ELEMENT(source) && GST_OBJECT_FLAG_IS_SET(source, GST_ELEMENT_FLAG_SINK);
}

HRESULT HresultOf(const GError* error) {
    if (error->domain == HresultErrorQuark()) return static_cast<HRESULT>(error->code);
    if (error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_FOUND)
        return com::E_FILE_NOT_FOUND;
    if (error->domain == GST_STREAM_ERROR &&
        (error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND || error->code == GST_STREAM_ERROR_WRONG_TYPE))
        return VFW_E_CANNOT_RENDER;
    return com::E_FAIL;
}

void HandleError(GstMessage* message, GraphEvents& events) {
    GError* error = nullptr;
    gchar* detail = nullptr;
    gst_message_parse_error(message, &error, &detail);
    GST_WARNING_OBJECT(GST_MESSAGE_SRC(message), "error: %s (%s)", error->message, detail ? detail : "");
    if (IsDeviceLoss(message, error))
        events.Queue(EC_DEVICE_LOST, 0, 0);
    else
        events.Queue(EC_ERRORABORT, HresultOf(error), 0);
    g_error_free(error);
    g_free(detail);
}

}  // namespace

}  // namespace media::gst
