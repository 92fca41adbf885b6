#include "platform/asf/reader/demux_bin.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstring>

#include "platform/asf/errors.h"
#include "platform/asf/protocol/bytes.h"
#include "platform/asf/protocol/packets.h"
#include "platform/asf/reader/log.h"

namespace asf::reader {
namespace {

// What may wait in appsrc before the streamer holds back: enough to ride over a short hiccup of
// the demuxer, small enough that a live picture is not delayed by it.
constexpr guint64 kMaxQueuedBytes = 256 * 1024;
// A stream that arrives faster than it plays (a file) finds appsrc full most of the time. The bytes
// above last a quarter of a second even at 8 Mbit/s, so looking again every 20 ms keeps the
// demuxer fed without waking the thread 200 times a second.
constexpr int kRoomPollMs = 20;

// Until every stream of its header has data past the preroll, the demuxer shows no stream and
// keeps every payload it parsed, and each keeps its whole padded packet alive: a server that sends
// tiny packets for one stream only (or an honest one whose header lists a stream it never sends)
// would have it hold hundreds of times the bytes on the wire. A real stream shows its streams after
// its preroll, a few seconds, which is a few megabytes even at 8 Mbit/s; what the demuxer may hold
// before is bounded here, counted in padded packets, which is what it keeps.
constexpr guint64 kMaxBytesBeforeStreams = 16 * 1024 * 1024;

// Downstream of the demuxer: enough to decouple the two streams (one may block in its sink while
// the other still needs data) and to hold the most lead a stream keeps (its ceiling, up to 5 s),
// which a stream that arrives faster than it plays reads ahead; and, while a hold waits for the
// sound, the picture of the same stretch, which a server may send up to a second ahead of it.
constexpr guint64 kQueueTimeAboveCeiling = 2 * GST_SECOND;
// The time limit holds only while the server's timestamps advance: timestamps that stand still,
// go back or jump far ahead keep the measured time near zero while the queue takes all that
// arrives. The caps below are the backstop, never reached by a real stream, which fills the time
// limit first: 16 MiB is 6 s at 21 Mbit/s, over twice a 1280x720 stream at 8 Mbit/s (also when a
// file arrives faster than it plays, as the queue then holds 6 s of it); 4096 buffers are 6 s of
// 60 pictures and of 100 sound frames a second several times over, and keep a flood of tiny buffers
// to about a megabyte of their bookkeeping. The queue counts a buffer's size, not the packet it
// shares memory with, so a payload that keeps much more than itself alive is copied out of its
// packet before it is queued (see UnpinPacket).
constexpr guint kQueueBytes = 16 * 1024 * 1024;
constexpr guint kQueueBuffers = 4096;

// A payload smaller than half of the memory it keeps alive is copied out of it: the copy costs at
// most the payload, while the packet it shares is freed once its other payloads have gone on.
constexpr gsize kMaxPinnedPerByte = 2;

// Live encoders put a key frame every few seconds, rarely more than ten apart.
constexpr GstClockTime kMaxKeyFrameWait = 12 * GST_SECOND;

// A key frame that ends a wait is due this long after it leaves the demuxer when it is early: time
// to decode, convert and draw one picture, also at 1280x720 on a loaded machine.
constexpr GstClockTime kFirstPictureLead = 40 * GST_MSECOND;

// When the demuxer starts over, its first data is due this long after it arrives: time for the
// decoders to turn it into the first picture and sound, also on a loaded machine, so that the
// renderers do not throw it away as late.
constexpr GstClockTime kRestartLead = 300 * GST_MSECOND;

// A broadcast arrives at its pace, give or take the server's jitter: a burst of sound may come a
// tenth of a second behind the one before (VLC sends in bursts of that size). Due the moment it
// arrives, the first sound leaves no room for that, and what comes late is thrown away by the sink:
// a stutter right after the join. Its timeline starts this much later, picture and sound alike;
// the first picture still shows as soon as it is decoded.
constexpr GstClockTime kJoinLead = 150 * GST_MSECOND;

using protocol::detail::PutLe32;
using protocol::detail::PutLe64;

// A video info header: source and target rectangles, bit rate, error rate, frame time, then the
// bitmap header with its codec data as the stream header gives it. Nothing in the player reads it,
// since pins connect by their caps; it is here because the pin's type names FORMAT_VideoInfo, and
// a type that EnumMediaTypes hands out carries the block its format type promises, as an audio
// pin's carries its wave format.
std::vector<uint8_t> VideoInfoOf(const protocol::StreamInfo& stream) {
    std::vector<uint8_t> block(48, 0);
    PutLe32(block, 8, stream.width);
    PutLe32(block, 12, stream.height);
    PutLe32(block, 24, stream.width);
    PutLe32(block, 28, stream.height);
    PutLe32(block, 32, stream.bitrate);
    PutLe64(block, 40, stream.avg_time_per_frame);
    block.insert(block.end(), stream.format.begin(), stream.format.end());
    return block;
}

}  // namespace

std::vector<const protocol::StreamInfo*> SelectedStreams(const OpenedStream& opened) {
    std::vector<const protocol::StreamInfo*> streams;
    for (auto number : {opened.selection.video, opened.selection.audio})
        if (number)
            if (const protocol::StreamInfo* stream = opened.header.Find(*number)) streams.push_back(stream);
    return streams;
}

media::AM_MEDIA_TYPE MediaTypeOf(const protocol::StreamInfo& stream) {
    media::AM_MEDIA_TYPE type;
    type.majortype = protocol::MajorTypeGuid(stream.kind);
    type.subtype = protocol::SubtypeGuid(stream);
    bool video = stream.kind == protocol::StreamKind::kVideo;
    type.formattype = video ? media::FORMAT_VideoInfo : media::FORMAT_WaveFormatEx;
    type.format = video ? VideoInfoOf(stream) : stream.format;
    type.caps = stream.caps;
    return type;
}

// The streamer's way into appsrc.
class DemuxBin::AppFeed final : public DemuxFeed {
public:
    AppFeed(DemuxBin& owner, net::Canceller& canceller, ErrorPoster post_error)
        : owner_(owner), canceller_(canceller), post_error_(std::move(post_error)) {}

    bool Push(std::span<const uint8_t> bytes, bool discontinuity) override {
        GstAppSrc* src = GST_APP_SRC(owner_.source_);
        while (gst_app_src_get_current_level_bytes(src) > kMaxQueuedBytes)
            if (!canceller_.SleepFor(kRoomPollMs)) return false;
        if (canceller_.Cancelled()) return false;
        if (!WithinBoundBeforeStreams(bytes, discontinuity)) return false;
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        if (discontinuity) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        ++owner_.pushed_;
        return gst_app_src_push_buffer(src, buffer) == GST_FLOW_OK;
    }

    void LayoutChanged(const OpenedStream&) override {}

    void End() override {
        owner_.ending_ = true;
        gst_app_src_end_of_stream(GST_APP_SRC(owner_.source_));
    }

    void Fail(HRESULT hr, const std::string& detail) override { post_error_(hr, detail); }

private:
    // A header the streamer hands over makes the demuxer start over (as does one it finds among
    // the packets, which takes its streams away): it holds everything again until it shows its
    // streams. Past the bound the stream is broken off with an error, and the reader stops feeding.
    bool WithinBoundBeforeStreams(std::span<const uint8_t> bytes, bool discontinuity) {
        if (discontinuity && protocol::OpensWithHeaderObject(bytes)) {
            owner_.streams_shown_ = false;
            before_streams_ = 0;
        }
        if (owner_.streams_shown_) {
            before_streams_ = 0;
            return true;
        }
        before_streams_ += bytes.size();
        if (before_streams_ <= kMaxBytesBeforeStreams) return true;
        post_error_(VFW_E_INVALID_FILE_FORMAT,
                    "the server sent " + std::to_string(before_streams_ >> 20) +
                        " MiB of packets without data for every stream its header lists");
        canceller_.Cancel();
        return false;
    }

    DemuxBin& owner_;
    net::Canceller& canceller_;
    ErrorPoster post_error_;
    guint64 before_streams_ = 0;  // bytes fed since the demuxer last started over, while it shows no stream
};

DemuxBin::DemuxBin(GstElement* bin) : bin_(bin) {
    source_ = gst_element_factory_make("appsrc", "source");
    demux_ = gst_element_factory_make("asfdemux", "demux");
    GstCaps* caps = gst_caps_new_empty_simple("video/x-ms-asf");
    g_object_set(source_, "caps", caps, "format", GST_FORMAT_BYTES, "stream-type", GST_APP_STREAM_TYPE_STREAM,
                 "is-live", FALSE, "block", FALSE, "max-bytes", kMaxQueuedBytes, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(bin_), source_);
    if (demux_) {
        gst_bin_add(GST_BIN(bin_), demux_);
        gst_element_link(source_, demux_);
    }
    for (int slot = 0; slot < 2; ++slot) {
        queues_[slot] = gst_element_factory_make("queue", slot == 0 ? "video-queue" : "audio-queue");
        g_object_set(queues_[slot], "max-size-bytes", kQueueBytes, "max-size-buffers", kQueueBuffers,
                     nullptr);
        gst_bin_add(GST_BIN(bin_), queues_[slot]);
        GstPad* sink = gst_element_get_static_pad(queues_[slot], "sink");
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnQueueEvent, this, nullptr);
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, OnQueueBuffer, this, nullptr);
        gst_object_unref(sink);
        connected_[slot] = false;
        gst_segment_init(&segments_[slot], GST_FORMAT_TIME);
    }
    guard_ = std::make_shared<StallGuard>(bin_, OutputFor(StreamSlot::kVideo), OutputFor(StreamSlot::kAudio));
    if (!demux_) return;
    g_signal_connect(demux_, "pad-added", G_CALLBACK(OnPadAdded), this);
    g_signal_connect(demux_, "no-more-pads", G_CALLBACK(OnNoMorePads), this);
    g_signal_connect(demux_, "pad-removed", G_CALLBACK(OnPadRemoved), this);
}

DemuxBin::~DemuxBin() {
    // The probes and the signal point at this object: no data may flow past them any more.
    gst_element_set_state(bin_, GST_STATE_NULL);
    guard_->Shutdown();
    if (demux_) g_signal_handlers_disconnect_by_data(demux_, this);
}

GstPad* DemuxBin::OutputFor(StreamSlot slot) const {
    GstPad* pad = gst_element_get_static_pad(queues_[static_cast<int>(slot)], "src");
    gst_object_unref(pad);  // the queue keeps it
    return pad;
}

void DemuxBin::SetConnected(StreamSlot slot, bool connected) { connected_[static_cast<int>(slot)] = connected; }

void DemuxBin::Restart(bool paced, uint64_t preroll_ms) {
    for (GstElement* queue : queues_)
        g_object_set(queue, "max-size-time", protocol::LeadCeiling(preroll_ms) + kQueueTimeAboveCeiling,
                     nullptr);
    guard_->Restart(paced, preroll_ms, connected_[1]);
    ending_ = false;
    streams_shown_ = false;
    pushed_ = 0;
    dropped_before_key_ = 0;
    std::lock_guard lock(timeline_mutex_);
    for (GstSegment& segment : segments_) gst_segment_init(&segment, GST_FORMAT_TIME);
    played_ = false;
    played_until_ = GST_CLOCK_TIME_NONE;
    next_base_ = GST_CLOCK_TIME_NONE;
    join_lead_ = paced ? kJoinLead : 0;
}

DemuxFeed& DemuxBin::Feed(net::Canceller& canceller, ErrorPoster post_error) {
    feed_ = std::make_unique<AppFeed>(*this, canceller, std::move(post_error));
    return *feed_;
}

void DemuxBin::OnPadAdded(GstElement*, GstPad* pad, gpointer self) {
    static_cast<DemuxBin*>(self)->LinkDemuxPad(pad);
}

void DemuxBin::OnNoMorePads(GstElement*, gpointer self) {
    static_cast<DemuxBin*>(self)->streams_shown_ = true;
}

void DemuxBin::OnPadRemoved(GstElement*, GstPad*, gpointer self) {
    static_cast<DemuxBin*>(self)->streams_shown_ = false;
}

void DemuxBin::LinkDemuxPad(GstPad* pad) {
    gchar* name = gst_pad_get_name(pad);
    int slot = std::strncmp(name, "video", 5) == 0 ? 0 : std::strncmp(name, "audio", 5) == 0 ? 1 : -1;
    g_free(name);
    if (slot < 0 || !connected_[slot]) {
        // Nobody takes this stream. Dropped at the pad, not in a sink: a sink would hold the
        // demuxer in preroll until the pipeline plays, and the pipeline waits for the other stream.
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
        return;
    }
    GstPad* target = gst_element_get_static_pad(queues_[slot], "sink");
    // A new layout replaces the demuxer's pads; the queue then takes the new one.
    if (GstPad* old = gst_pad_get_peer(target)) {
        gst_pad_unlink(old, target);
        gst_object_unref(old);
    }
    if (slot == 0)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, DropUntilKeyFrame, new KeyFrameGate{this},
                          [](gpointer gate) { delete static_cast<KeyFrameGate*>(gate); });
    gst_pad_link(pad, target);
    gst_object_unref(target);
}

// A picture decoded without its key frame is garbage, so the video starts at the first key frame.
// The first picture dropped before it still reaches the renderer as a gap: the renderer then counts
// as ready and the sound plays meanwhile. Without it the graph would wait for the picture, the
// sound queue would fill and hold the demuxer, and the key frame would never come.
GstPadProbeReturn DemuxBin::DropUntilKeyFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* gate = static_cast<KeyFrameGate*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) && !PictureSaysDelta(pad, buffer)) {
        ZAV_READER_INFO("key frame at %" GST_TIME_FORMAT ": the picture starts, %d left out before it",
                        GST_TIME_ARGS(GST_BUFFER_PTS(buffer)), gate->owner->dropped_before_key_.load());
        if (GST_CLOCK_TIME_IS_VALID(gate->first_dropped))
            GST_PAD_PROBE_INFO_DATA(info) = gate->owner->ShowSoon(buffer, gate->first_dropped);
        return GST_PAD_PROBE_REMOVE;
    }
    GstClockTime start = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(start)) {
        if (!GST_CLOCK_TIME_IS_VALID(gate->first_dropped)) {
            gate->first_dropped = start;
            ZAV_READER_INFO("waiting for a key frame: pictures from %" GST_TIME_FORMAT " are left out",
                            GST_TIME_ARGS(start));
            // One gap readies the renderer. One per picture left out would each be waited for in
            // turn, and the key frame would wait behind them.
            gst_pad_push_event(pad, gst_event_new_gap(start, GST_BUFFER_DURATION(buffer)));
        }
        // A server that marks no key frame at all still gets its picture, damaged until the
        // decoder meets a picture that stands on its own.
        if (start > gate->first_dropped + kMaxKeyFrameWait) {
            ZAV_READER_INFO("no key frame in %" GST_TIME_FORMAT ": the picture starts without one",
                            GST_TIME_ARGS(kMaxKeyFrameWait));
            return GST_PAD_PROBE_REMOVE;
        }
    }
    ZAV_READER_LOG("picture at %" GST_TIME_FORMAT " left out before the key frame", GST_TIME_ARGS(start));
    ++gate->owner->dropped_before_key_;
    return GST_PAD_PROBE_DROP;
}

// Some servers mark every picture as a key frame (one that remuxes a file whose codec it does not
// parse marks whatever it cannot tell apart). For the codecs whose picture header opens the frame
// the picture itself says whether it stands on its own; any other codec is taken at its mark.
bool DemuxBin::PictureSaysDelta(GstPad* pad, GstBuffer* buffer) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return false;
    const GstStructure* format = gst_caps_get_structure(caps, 0);
    int version = 0;
    int type_bits = 0;  // how many bits of picture type open the frame (0 for an intra picture)
    if (gst_structure_has_name(format, "video/x-wmv") &&
        gst_structure_get_int(format, "wmvversion", &version)) {
        if (version == 2) type_bits = 1;
        if (version == 1) type_bits = 2;
    } else if (gst_structure_has_name(format, "video/x-msmpeg") &&
               gst_structure_get_int(format, "msmpegversion", &version)) {
        if (version == 42 || version == 43) type_bits = 2;
    }
    gst_caps_unref(caps);
    // None known for this codec, or no frame to look at: the mark is all there is.
    if (type_bits == 0 || gst_buffer_get_size(buffer) == 0) return false;
    guint8 first = 0;
    gst_buffer_extract(buffer, 0, &first, 1);
    return (first >> (8 - type_bits)) != 0;
}

int DemuxBin::SlotOf(GstPad* queue_sink) const {
    return GST_OBJECT_PARENT(queue_sink) == GST_OBJECT(queues_[0]) ? 0 : 1;
}

GstPadProbeReturn DemuxBin::OnQueueEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* bin = static_cast<DemuxBin*>(self);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_EOS:
            // The demuxer ends its old pads when it starts over; only the stream's real end may reach
            // the renderers, or the graph would report completion in the middle of a broadcast.
            if (!bin->ending_) return GST_PAD_PROBE_DROP;
            bin->guard_->Ended();
            return GST_PAD_PROBE_OK;
        case GST_EVENT_SEGMENT:
            GST_PAD_PROBE_INFO_DATA(info) = bin->Continue(bin->SlotOf(pad), event);
            return GST_PAD_PROBE_OK;
        default:
            return GST_PAD_PROBE_OK;
    }
}

// A demuxer that starts over begins a new timeline, which may count from zero again (a restarted
// server) or from anywhere: passed on as it is, its data would be due long ago, and the renderers
// would drop all of it. So the new timeline begins where playback is: now, or where the data
// already passed on ends if that is later. The demuxer hands one segment to each of its pads, one
// right after the other, before any data: they get one base, which keeps picture and sound in step.
GstEvent* DemuxBin::Continue(int slot, GstEvent* event) {
    const GstSegment* in = nullptr;
    gst_event_parse_segment(event, &in);
    std::lock_guard lock(timeline_mutex_);
    if (in->format != GST_FORMAT_TIME || !played_) {
        gst_segment_copy_into(in, &segments_[slot]);
        if (in->format != GST_FORMAT_TIME || join_lead_ == 0) return event;
        segments_[slot].base = in->base + join_lead_;
        GstEvent* joined = gst_event_new_segment(&segments_[slot]);
        gst_event_set_seqnum(joined, gst_event_get_seqnum(event));
        gst_event_unref(event);
        return joined;
    }
    if (!GST_CLOCK_TIME_IS_VALID(next_base_)) {
        // A timeline held for want of data goes on right where it stopped once the lead is back.
        bool holding = false;
        GstClockTime now = PositionNow(&holding);
        next_base_ = !GST_CLOCK_TIME_IS_VALID(now) ? in->base : holding ? now : now + kRestartLead;
        if (GST_CLOCK_TIME_IS_VALID(played_until_)) next_base_ = std::max(next_base_, played_until_);
        guard_->Restarted();
    }
    GstSegment segment;
    gst_segment_copy_into(in, &segment);
    // Running time of the segment's start is its base (the demuxer's segments have no offset).
    segment.base = next_base_;
    segment.offset = 0;
    gst_segment_copy_into(&segment, &segments_[slot]);
    GstEvent* continued = gst_event_new_segment(&segment);
    gst_event_set_seqnum(continued, gst_event_get_seqnum(event));
    gst_event_unref(event);
    return continued;
}

// The demuxer hands out each payload as a view into its padded packet: a payload of a hundred
// bytes keeps the whole packet (up to 64 KiB) alive for as long as it waits in a queue, which
// counts only the hundred bytes. Copied out, the queue's byte limit bounds what it really holds.
GstBuffer* DemuxBin::UnpinPacket(GstBuffer* buffer) {
    gsize max_size = 0;
    gsize size = gst_buffer_get_sizes(buffer, nullptr, &max_size);
    if (max_size <= kMaxPinnedPerByte * size) return buffer;
    GstBuffer* copy = gst_buffer_copy_deep(buffer);
    gst_buffer_unref(buffer);
    return copy;
}

GstPadProbeReturn DemuxBin::OnQueueBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* bin = static_cast<DemuxBin*>(self);
    GstBuffer* buffer = UnpinPacket(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    int slot = bin->SlotOf(pad);
    std::unique_lock lock(bin->timeline_mutex_);
    bin->played_ = true;
    bin->next_base_ = GST_CLOCK_TIME_NONE;
    GstClockTime end = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(end)) return GST_PAD_PROBE_OK;
    if (GST_BUFFER_DURATION_IS_VALID(buffer)) end += GST_BUFFER_DURATION(buffer);
    GstClockTime running = gst_segment_to_running_time(&bin->segments_[slot], GST_FORMAT_TIME, end);
    if (GST_CLOCK_TIME_IS_VALID(running) &&
        (!GST_CLOCK_TIME_IS_VALID(bin->played_until_) || running > bin->played_until_))
        bin->played_until_ = running;
    lock.unlock();
    bin->guard_->Arrived(slot, running);
    return GST_PAD_PROBE_OK;
}

GstClockTime EarlyKeyFrameTime(GstClockTime pts, GstClockTime first_left_out, GstClockTime segment_start,
                               GstClockTime segment_base, GstClockTime now, GstClockTime lead) {
    for (GstClockTime t : {pts, first_left_out, segment_start, segment_base, now})
        if (!GST_CLOCK_TIME_IS_VALID(t)) return GST_CLOCK_TIME_NONE;
    // A timeline that starts later (a join's or a restart's lead) shows it where it starts.
    const GstClockTime due = std::max(now + lead, segment_base);
    const GstClockTime at = std::max(segment_start + (due - segment_base), first_left_out);
    return at < pts ? at : GST_CLOCK_TIME_NONE;
}

// A live join waits for the first key frame with the sound already playing, and data arrives ahead
// of its time: the key frame would wait in the renderer for its turn, up to the demuxer's whole
// lead (a quarter to half a second), with nothing on screen. It stands in for the pictures left out
// before it instead: it is due as soon as it can be shown, though not before the first of them,
// and stays until the next picture is due, in step with the sound from there on.
GstBuffer* DemuxBin::ShowSoon(GstBuffer* key_frame, GstClockTime first_left_out) {
    bool holding = false;
    GstClockTime now = PositionNow(&holding);
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    {
        std::lock_guard lock(timeline_mutex_);
        const GstSegment& segment = segments_[0];
        if (segment.format == GST_FORMAT_TIME && segment.rate == 1.0)
            pts = EarlyKeyFrameTime(GST_BUFFER_PTS(key_frame), first_left_out, segment.start, segment.base,
                                    now, kFirstPictureLead);
    }
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return key_frame;
    ZAV_READER_INFO("key frame shown %" GST_TIME_FORMAT " ahead of its time",
                    GST_TIME_ARGS(GST_BUFFER_PTS(key_frame) - pts));
    key_frame = gst_buffer_make_writable(key_frame);
    GST_BUFFER_PTS(key_frame) = pts;
    GST_BUFFER_DTS(key_frame) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(key_frame) = GST_CLOCK_TIME_NONE;
    return key_frame;
}

}  // namespace asf::reader
