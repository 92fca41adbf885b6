// The filter graph manager: the filters of one graph by name, the connections between their pins,
// and one GStreamer pipeline that holds the filters' bins. Bus messages become the graph's events,
// announced to the notify window on the main thread. Made through CreateFilterGraph.
#pragma once

#include <gst/gst.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/rot.h"
#include "platform/media/gst/filter_base.h"

namespace media::gst {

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

    // IMediaControl. Main thread.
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
    struct Event {
        int32_t code;
        intptr_t param1;
        intptr_t param2;
    };

    ~FilterGraph() override;
    void* QueryExtra(const GUID& iid) override;

    Entry* FindEntry(IUnknown* filter);
    std::u16string UniqueName(const char16_t* requested) const;
    bool InThisGraph(const Pin& pin) const;
    HRESULT CheckConnectable(Pin* out, Pin* in) const;
    void Unlink(Pin& pin);
    HRESULT ConnectThroughDecoder(Pin& out, Pin& in);
    void SetPipelineState(GstState state);

    static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    void HandleError(GstMessage* message);
    // Any thread.
    void QueueEvent(int32_t code, intptr_t param1, intptr_t param2);

    GstElement* pipeline_;
    std::vector<Entry> entries_;
    FILTER_STATE state_ = State_Stopped;

    std::mutex events_mutex_;
    std::condition_variable events_ready_;
    std::deque<Event> events_;
    OAHWND notify_window_ = 0;
    int32_t notify_message_ = 0;
    intptr_t notify_instance_ = 0;
};

}  // namespace media::gst
