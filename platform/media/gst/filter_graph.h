// The filter graph manager: the filters of one graph by name, the connections between their pins,
// and one GStreamer pipeline that holds the filters' bins. Bus messages become the graph's events,
// announced to the notify window on the main thread. Made through CreateFilterGraph.
//
// A stop never holds the main thread longer than kTeardownLimit: the pipeline's state change and
// the filters' joins run on a thread of their own, and a graph whose teardown outlasts the limit
// (a sound sink wedged by its lost server, a filter's thread deaf to the stop) is given up. Its
// pipeline, filters and threads are left as they are, never touched or freed again; the graph
// then refuses everything but Stop and questions about itself.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/rot.h"
#include "platform/media/gst/filter_base.h"

namespace media::gst {

// How long a stop may hold the main thread before the graph is given up.
inline constexpr std::chrono::milliseconds kTeardownLimit{4000};

// A graph's event queue. The pipeline's bus holds it as well, so that it outlives a graph that was
// given up: the threads left in that pipeline may still post. Any thread.
class GraphEvents {
public:
    void Queue(int32_t code, intptr_t param1, intptr_t param2);
    HRESULT Get(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeout_ms);
    void SetNotifyWindow(OAHWND window, int32_t message, intptr_t instance);

private:
    struct Event {
        int32_t code;
        intptr_t param1;
        intptr_t param2;
    };
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
    OAHWND notify_window_ = 0;
    int32_t notify_message_ = 0;
    intptr_t notify_instance_ = 0;
};

class FilterGraph final
    : public com::ComObject<IGraphBuilder, IMediaControl, IMediaEventEx, com::IRunningObjectDescription> {
public:
    FilterGraph();

    // IFilterGraph, IGraphBuilder. Main thread.
    HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(std::vector<ComPtr<IBaseFilter>>* filters) override;
    HRESULT FindFilterByName(const char16_t* name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
    // Unlinks the connection the pin is part of, at both ends. S_FALSE when it was not connected.
    HRESULT Disconnect(IPin* pin) override;
    HRESULT Connect(IPin* out, IPin* in) override;
    HRESULT Render(IPin* out) override;

    // IMediaControl. Main thread. Stop returns within about kTeardownLimit (see above); once the
    // graph was given up, Run and Pause fail with VFW_E_WRONG_STATE, as do the calls that change
    // the graph's filters and connections.
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(int32_t timeout_ms, FILTER_STATE* state) override;

    // IMediaEvent(Ex). GetEvent from any thread; SetNotifyWindow on the main thread.
    HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeout_ms) override;
    HRESULT FreeEventParams(int32_t code, intptr_t param1, intptr_t param2) override;
    HRESULT SetNotifyWindow(OAHWND window, int32_t message, intptr_t instance) override;

    // IRunningObjectDescription. Main thread.
    HRESULT Describe(std::string* json) override;

private:
    struct Entry {
        std::u16string name;
        ComPtr<IBaseFilter> filter;
        FilterBase* base;  // the same object, borrowed
    };
    ~FilterGraph() override;
    void* QueryExtra(const GUID& iid) override;
    // Run and Pause after their own bookkeeping: the pipeline to `target`; a refusal stops the
    // graph and gives VFW_E_RUNTIME_ERROR, a change still under way S_FALSE.
    HRESULT MovePipeline(GstState target);

    Entry* FindEntry(IUnknown* filter);
    std::u16string UniqueName(const char16_t* requested) const;
    bool InThisGraph(const Pin& pin) const;
    HRESULT CheckConnectable(Pin* out, Pin* in) const;
    void Unlink(Pin& pin);
    HRESULT ConnectThroughDecoder(Pin& out, Pin& in);
    // Runs `teardown` on a thread of its own and waits for it at most kTeardownLimit. When it did
    // not finish, the graph is given up and the thread left to itself with everything `teardown`
    // uses, which the graph therefore never frees. Main thread.
    void TearDownWithin(std::function<void()> teardown);

    static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer events);

    GstElement* pipeline_;
    std::vector<Entry> entries_;
    FILTER_STATE state_ = State_Stopped;
    bool given_up_ = false;
    std::shared_ptr<GraphEvents> events_ = std::make_shared<GraphEvents>();
    std::vector<std::string> missing_;  // what the graph could not find, one sentence each
};

}  // namespace media::gst
