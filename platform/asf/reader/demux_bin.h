// The GStreamer side of the reader: inside the filter's bin, appsrc ! asfdemux and one queue per
// output (video, audio) whose source pad is the target of the pin. Demuxer pads are linked to the
// queues as they appear, also when the demuxer starts over (a new stream layout, a live stream's
// new connection) and replaces them; a video pad passes nothing before its first key frame (the
// renderer gets a gap instead), what the demuxer holds before it shows its streams and what waits
// in the queues are bounded by the memory it keeps, and the timeline of a demuxer that started
// over goes on from where playback is. Private to platform/asf.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asf/net/cancel.h"
#include "platform/asf/reader/stall_guard.h"
#include "platform/asf/reader/streamer.h"
#include "platform/media/interfaces.h"

namespace asf::reader {

enum class StreamSlot { kVideo = 0, kAudio = 1 };

// The chosen streams of `opened`, video first; borrowed from it.
std::vector<const protocol::StreamInfo*> SelectedStreams(const OpenedStream& opened);

// The media type a pin offers for `stream`: major type, subtype from the codec, the format block
// (video info header or wave format) and the caps the demuxer puts on its pad.
media::AM_MEDIA_TYPE MediaTypeOf(const protocol::StreamInfo& stream);

// When a key frame that ends a wait for one is to be shown: at `now` plus `lead` (running time),
// or where the timeline starts if that is later, when that is earlier than its own time `pts`;
// though never before the first picture left out before it. The segment maps stream time to
// running time (rate 1). Returns a stream time earlier than `pts`, or GST_CLOCK_TIME_NONE when the
// key frame keeps its own (not early, or a time is unknown). Pure arithmetic; any thread.
GstClockTime EarlyKeyFrameTime(GstClockTime pts, GstClockTime first_left_out, GstClockTime segment_start,
                               GstClockTime segment_base, GstClockTime now, GstClockTime lead);

class DemuxBin {
public:
    using ErrorPoster = std::function<void(HRESULT, const std::string&)>;

    // Builds the elements inside `bin` (borrowed; must outlive this object). Main thread.
    explicit DemuxBin(GstElement* bin);
    ~DemuxBin();
    DemuxBin(const DemuxBin&) = delete;
    DemuxBin& operator=(const DemuxBin&) = delete;

    // False when GStreamer's ASF demuxer is not installed: the bin then holds no demuxer and must
    // not be fed or run.
    bool HasDemuxer() const { return demux_ != nullptr; }
    // The pad a pin's ghost pad points at. Borrowed; lives as long as the bin.
    GstPad* OutputFor(StreamSlot slot) const;
    // Whether the pin of `slot` is connected: a demuxer stream without one is dropped at its pad,
    // so that the other stream plays. Main thread, before the run.
    void SetConnected(StreamSlot slot, bool connected);
    // Forgets the previous run (end flag, key-frame waits, timeline, buffering). The timeline of a
    // `paced` stream, one that arrives no faster than it plays (a broadcast), starts a little after
    // its first data, for the server's jitter; a stall holds it, and the lead then kept grows up to
    // the header's `preroll_ms` (see StallGuard). Main thread, before the run.
    void Restart(bool paced, uint64_t preroll_ms);

    // The feed the streamer pushes into; `canceller` ends its waits; `post_error` reports a
    // broken stream to the graph. Valid until the next call. Streaming thread.
    DemuxFeed& Feed(net::Canceller& canceller, ErrorPoster post_error);

    int PacketsPushed() const { return pushed_.load(); }
    // Pictures dropped since Restart() because they came before the stream's first key frame.
    int DroppedBeforeKeyFrame() const { return dropped_before_key_.load(); }

private:
    class AppFeed;
    struct KeyFrameGate {
        DemuxBin* owner;
        GstClockTime first_dropped = GST_CLOCK_TIME_NONE;
    };
    static void OnPadAdded(GstElement* demux, GstPad* pad, gpointer self);
    static void OnNoMorePads(GstElement* demux, gpointer self);
    static void OnPadRemoved(GstElement* demux, GstPad* pad, gpointer self);
    static GstBuffer* UnpinPacket(GstBuffer* buffer);
    static GstPadProbeReturn DropUntilKeyFrame(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static bool PictureSaysDelta(GstPad* pad, GstBuffer* buffer);
    static GstPadProbeReturn OnQueueEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn OnQueueBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void LinkDemuxPad(GstPad* pad);
    int SlotOf(GstPad* queue_sink) const;
    GstEvent* Continue(int slot, GstEvent* segment);
    GstClockTime PositionNow(bool* holding) const { return guard_->Position(holding); }
    GstBuffer* ShowSoon(GstBuffer* key_frame, GstClockTime first_left_out);

    GstElement* bin_;
    GstElement* source_;
    GstElement* demux_;
    GstElement* queues_[2];
    std::atomic<bool> connected_[2];
    std::atomic<bool> ending_{false};
    std::atomic<bool> streams_shown_{false};  // the demuxer has shown every stream of its header
    std::atomic<int> pushed_{0};
    std::atomic<int> dropped_before_key_{0};
    std::unique_ptr<AppFeed> feed_;
    std::shared_ptr<StallGuard> guard_;

    // What has gone on to the queues, for the timeline of a demuxer that starts over. Written by
    // the demuxer's streaming thread, reset by Restart.
    std::mutex timeline_mutex_;
    GstSegment segments_[2];
    bool played_ = false;                              // data has gone on since the run started
    GstClockTime played_until_ = GST_CLOCK_TIME_NONE;  // running time at which that data ends
    GstClockTime next_base_ = GST_CLOCK_TIME_NONE;     // the base of the segments now arriving
    GstClockTime join_lead_ = 0;                       // how far behind its first data a run starts
};

}  // namespace asf::reader
