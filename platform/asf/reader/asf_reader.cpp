/*
 * Load opens the URL on a worker thread while the calling thread pumps and watches a deadline,
 * then stores the opened stream and adds one output pin for each selected stream. OnRun tells the
 * demuxer which pins are linked and starts a second thread that streams into it until it ends or
 * is cancelled. That thread uses the reader's members without a lock of its own here, so Load
 * fills them before a run can start and StopStreaming joins the thread before they are destroyed.
 */
#include "platform/asf/reader/asf_reader.h"

#include <gst/app/gstappsrc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/redact.h"
#include "platform/asf/protocol/url.h"
#include "platform/asf/reader/demux_bin.h"
#include "platform/asf/reader/opener.h"
#include "platform/asf/reader/streamer.h"
#include "platform/asf/reader_info.h"
#include "platform/asf/wait.h"
#include "platform/media/errors.h"
#include "platform/media/gst/filter_base.h"
#include "platform/media/notices.h"

namespace asf::reader {
namespace {

using media::AM_MEDIA_TYPE;
using media::gst::FilterBase;

// Load's own limit over all hops (redirects, playlist entries), each bounded by the transport's
// time-outs as well: a dead host costs the connect time-out, a silent one the header time-out.
constexpr int kLoadDeadlineMs = 12000;
// Past its limit Load cancels the open and waits this much more for it to end.
constexpr std::chrono::seconds kGiveUpAfterDeadline{2};

class AsfReader final : public FilterBase,
                        public media::IFileSourceFilter,
                        public media::IAMMediaContent,
                        public IAsfReaderInfo {
public:
    AsfReader() : FilterBase(com::CLSID_WMAsfReader, gst_bin_new(nullptr)), demux_(Bin()) {}

    // Each interface base brings its own copy of these three methods. The overrides send all of
    // them to FilterBase, so there is one reference count whichever interface is used.
    HRESULT QueryInterface(const com::GUID& iid, void** out) override { return FilterBase::QueryInterface(iid, out); }
    uint32_t AddRef() override { return FilterBase::AddRef(); }
    uint32_t Release() override { return FilterBase::Release(); }

    HRESULT Load(const char16_t* url, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(std::u16string* url, AM_MEDIA_TYPE* type) override;

    HRESULT get_AuthorName(std::u16string* text) override {
        return Described(opened_.header.description.author, text);
    }
    HRESULT get_Title(std::u16string* text) override {
        return Described(opened_.header.description.title, text);
    }

    std::string GetLastErrorDetail() override { return last_error_detail_; }
    ReaderCounts GetCounts() override;

protected:
    // The thread must be joined before the members it uses are destroyed; destroying a joinable
    // std::thread would also terminate the process.
    ~AsfReader() override { StopStreaming(); }
    void* QueryExtra(const com::GUID& iid) override;
    void OnRun() override;
    // Only signals the streaming thread. The join is left to OnStopped.
    void OnStop() override { canceller_.Cancel(); }
    void OnStopped() override { StopStreaming(); }

private:
    HRESULT OpenWithPump(const std::string& text, OpenedStream& opened, OpenFailure& failure);
    void AddPins();
    void StopStreaming();
    HRESULT Described(const std::string& field, std::u16string* text) const;

    DemuxBin demux_;
    // Stops the streaming thread only; each open has a canceller of its own in PendingOpen.
    net::Canceller canceller_;
    StreamCounters counters_;
    OpenedStream opened_;
    // Set once by a successful Load and never cleared. After a failed Load it is still false, so
    // another Load may be tried.
    bool loaded_ = false;
    std::u16string url_;
    std::string last_error_detail_;
    // Stays joinable after the thread has ended by itself, until StopStreaming joins it; OnRun
    // starts no second thread before that.
    std::thread streaming_;
};

// The casts must come before the conversion to void*, since each interface base lies at its own
// address inside the object.
void* AsfReader::QueryExtra(const com::GUID& iid) {
    if (iid == media::IFileSourceFilter::IID) return static_cast<media::IFileSourceFilter*>(this);
    if (iid == media::IAMMediaContent::IID) return static_cast<media::IAMMediaContent*>(this);
    if (iid == IAsfReaderInfo::IID) return static_cast<IAsfReaderInfo*>(this);
    return FilterBase::QueryExtra(iid);
}

HRESULT AsfReader::Described(const std::string& field, std::u16string* text) const {
    if (!text) return com::E_POINTER;
    text->clear();
    if (!loaded_ || field.empty()) return media::VFW_E_NOT_FOUND;
    *text = com::Utf8ToUtf16(field);
    return com::S_OK;
}

// One open on its worker thread. Shared with the worker, so that a Load that stops waiting for it
// leaves it what it uses.
struct PendingOpen {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    net::Canceller canceller;
    HRESULT hr = com::E_FAIL;
    OpenedStream opened;
    OpenFailure failure;
};

HRESULT AsfReader::OpenWithPump(const std::string& text, OpenedStream& opened, OpenFailure& failure) {
    auto pending = std::make_shared<PendingOpen>();
    // Captures only copies, the shared state and the text, because a detached worker may outlive
    // both this call and the reader.
    std::thread worker([pending, text] {
        OpenedStream out;
        OpenFailure why;
        HRESULT hr = Open(text, OpenOptions{}, pending->canceller, out, why);
        // The mutex is taken only after Open has returned. Held during the open, it would keep the
        // waiting thread from pumping and from cancelling at the deadline.
        std::lock_guard lock(pending->mutex);
        pending->hr = hr;
        pending->opened = std::move(out);
        pending->failure = std::move(why);
        pending->done = true;
        pending->done_cv.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLoadDeadlineMs);
    std::unique_lock lock(pending->mutex);
    // With these limits the cancel comes after 12 seconds and the wait ends after 14. An open that
    // still succeeds in between is accepted.
    while (!pending->done && std::chrono::steady_clock::now() <= deadline + kGiveUpAfterDeadline) {
        if (std::chrono::steady_clock::now() > deadline) pending->canceller.Cancel();
        if (WaitPump pump = CurrentWaitPump()) {
            // Unlocked while pumping, so that the worker can publish its result however long the
            // pump takes.
            lock.unlock();
            pump();
            lock.lock();
        }
        // Waits in short steps so that the pump keeps running. The predicate catches a result
        // published while the mutex was free, whose notification nobody was waiting for.
        pending->done_cv.wait_for(lock, std::chrono::milliseconds(kPumpIntervalMs),
                                  [&] { return pending->done; });
    }
    if (!pending->done) {
        // A wait that does not heed the canceller (none should) is left to end by itself; the
        // window must not wait with it.
        lock.unlock();
        worker.detach();
        return FailOpen(failure, com::E_TIMEOUT,
                        text + ": opening took longer than " + std::to_string(kLoadDeadlineMs) + " ms");
    }
    lock.unlock();
    // After the join no other thread touches the shared state, so the results are read without the
    // mutex.
    worker.join();
    HRESULT hr = pending->hr;
    opened = std::move(pending->opened);
    failure = std::move(pending->failure);
    // Past the deadline an abort is the effect of the cancel above, so it is reported as a
    // time-out.
    if (hr == com::E_ABORT && std::chrono::steady_clock::now() > deadline)
        return FailOpen(failure, com::E_TIMEOUT,
                        text + ": opening took longer than " + std::to_string(kLoadDeadlineMs) + " ms");
    return hr;
}

HRESULT AsfReader::Load(const char16_t* url, const AM_MEDIA_TYPE*) {
    if (!url) return com::E_POINTER;
    if (loaded_) return com::E_UNEXPECTED;  // one stream per reader, as the pins are fixed
    if (!demux_.HasDemuxer()) {
        // Nothing of the stream could play: not worth a connection to the server.
        last_error_detail_ = "GStreamer's asfdemux is missing";
        media::Say(media::MissingText("cannot read ASF streams", {"asfdemux"}), media::NoticeKind::kFailure);
        return com::E_FAIL;
    }
    std::string text = com::Utf16ToUtf8(url);
    // Opened into locals, so a failed attempt leaves opened_ and url_ as they were.
    OpenedStream opened;
    OpenFailure failure;
    HRESULT hr = OpenWithPump(text, opened, failure);
    if (com::FAILED(hr)) {
        // The redaction looks for the exact bytes of the typed user information, so it runs before
        // PrintableText can change the text.
        last_error_detail_ = protocol::PrintableText(protocol::WithoutUserInfoOf(failure.detail, text));
        media::Say("cannot open the stream: " + last_error_detail_ + " (" + com::FormatHresult(hr) + ")",
                   media::NoticeKind::kFailure);
        return hr;
    }
    last_error_detail_.clear();
    // Stored before AddPins, which reads the selected streams and their media types from opened_.
    opened_ = std::move(opened);
    url_ = url;
    loaded_ = true;
    AddPins();
    return com::S_OK;
}

HRESULT AsfReader::GetCurFile(std::u16string* url, AM_MEDIA_TYPE* type) {
    if (!url) return com::E_POINTER;
    *url = url_;
    if (type) *type = AM_MEDIA_TYPE{};
    return loaded_ ? com::S_OK : com::E_FAIL;
}

void AsfReader::AddPins() {
    for (const protocol::StreamInfo* stream : SelectedStreams(opened_)) {
        bool video = stream->kind == protocol::StreamKind::kVideo;
        GstPad* target = demux_.OutputFor(video ? StreamSlot::kVideo : StreamSlot::kAudio);
        // OnRun tells the two slots apart by comparing the pin's Id with u"Video", so the names
        // must stay the same in both places.
        AddPin(video ? u"Video" : u"Audio", media::PINDIR_OUTPUT, {MediaTypeOf(*stream)}, target);
    }
}

void AsfReader::OnRun() {
    if (!loaded_ || streaming_.joinable()) return;
    // Clears an earlier cancel, which would otherwise end the new run at once. This and the
    // demuxer's restart are done before the thread starts, so it finds both ready.
    canceller_.Reset();
    // The graph links ghost pads for connections; a pin without one gets its stream dropped.
    for (const auto& pin : Pins())
        demux_.SetConnected(pin->Id() == u"Video" ? StreamSlot::kVideo : StreamSlot::kAudio,
                            gst_pad_is_linked(pin->GhostPad()));
    // A broadcast comes at its pace, also as a plain file that a server writes as it plays.
    demux_.Restart(opened_.live || opened_.header.broadcast, opened_.header.preroll_ms);
    streaming_ = std::thread([this] {
        DemuxFeed& feed = demux_.Feed(canceller_, [this](HRESULT hr, const std::string& detail) {
            // Errors while streaming are redacted against the typed URL, as in Load. url_ can be
            // read from this thread because it does not change once loaded_ is set.
            const std::string typed = com::Utf16ToUtf8(url_);
            PostError(hr, protocol::PrintableText(protocol::WithoutUserInfoOf(detail, typed)));
        });
        StreamOptions options;
        options.graph_plays = [this] {
            // Reads the current state under the object lock instead of calling
            // gst_element_get_state, which can block during a state change.
            GST_OBJECT_LOCK(Bin());
            const bool playing = GST_STATE(Bin()) == GST_STATE_PLAYING;
            GST_OBJECT_UNLOCK(Bin());
            return playing;
        };
        Stream(opened_, options, canceller_, feed, counters_);
    });
}

void AsfReader::StopStreaming() {
    // The order matters: a reset before the join could clear the cancel before the thread has seen
    // it, and the join might then not end. Does no harm when no thread runs, but must not be
    // called on the streaming thread, which cannot join itself.
    canceller_.Cancel();
    if (streaming_.joinable()) streaming_.join();
    canceller_.Reset();
}

ReaderCounts AsfReader::GetCounts() {
    // The values are read one after another, so during streaming they need not belong to the same
    // instant.
    ReaderCounts counts;
    counts.connections = counters_.connections;
    counts.reconnects = counters_.reconnects;
    counts.layout_changes = counters_.layout_changes;
    counts.packets = demux_.PacketsPushed();
    counts.early_pictures = demux_.DroppedBeforeKeyFrame();
    return counts;
}

}  // namespace

com::ComPtr<com::IUnknown> CreateAsfReader() {
    auto reader = com::MakeObject<AsfReader>();
    // The reader has several interface bases, so the conversion to IUnknown goes through
    // IBaseFilter to name one of them.
    return com::ComPtr<com::IUnknown>(static_cast<media::IBaseFilter*>(reader.Get()));
}

}  // namespace asf::reader
