"""On-demand answers of the stream server: a clip from its start to its end."""

from . import asf, mmsh

VOD_PATHS = {"vod/av": "av", "vod/audio": "audio", "vod/video": "video", "vod/mbr": "mbr", "vod/v1": "v1"}
FILE_PATHS = {"file/av.asf": "av", "file/audio.asf": "audio", "file/video.asf": "video",
              "file/steps.asf": "steps"}


class OnDemandModes:
    """Methods of the request handler (server.Handler)."""

    def _serve_clip(self, clip, play, drop_halfway=False):
        header, packets, _ = clip.load()
        self._start_mmsh(False, play)
        incarnation = next(self.library.counter) & 0xFF
        self.wfile.write(mmsh.header_frames(header.raw, incarnation))
        if not play:
            return
        pragmas = self.headers.get_all("Pragma") or []
        selected = mmsh.parse_selection(pragmas)
        first = mmsh.parse_offset(pragmas) // header.packet_size
        self.entry["first_packet"] = first
        for number, raw in enumerate(packets):
            if number < first:
                continue
            if drop_halfway and number >= len(packets) // 2:
                return  # the connection breaks, without an end frame
            body = asf.Packet(raw).rebuild(selected)
            if body is not None:
                self.wfile.write(mmsh.packet_frame(body, number, incarnation))
        self.wfile.write(mmsh.end_frame(0))
