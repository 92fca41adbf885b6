// Xlib's errors for the X connections this layer opens: kept per connection, for the caller to
// check after a round trip, instead of Xlib's default handler ending the process.
#pragma once

struct _XDisplay;

namespace media::gst {

// From this call until UntrackXErrors, errors of `display` are kept; errors of connections not
// tracked go to the handler that was there before (dropped where that was Xlib's default). A break
// of `display` (the X server gone) no longer ends the process: the connection stays open, dead,
// and every later call on it returns at once. Any thread.
void TrackXErrors(_XDisplay* display);
// Call before closing the connection: its address may soon belong to the next one opened.
void UntrackXErrors(_XDisplay* display);
// The serial of the latest failed request on a tracked `display` (0: none). Any thread.
unsigned long LastXError(_XDisplay* display);

}  // namespace media::gst
