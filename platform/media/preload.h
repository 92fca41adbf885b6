// Loading GStreamer's plugins on the first press of Play would delay its first picture and sound
// (the codec library alone takes about 100 ms to load): the program loads them ahead, in the
// background, while its window comes up.
#pragma once

#include <string>
#include <vector>

namespace media {

struct PreloadList {
    std::vector<std::string> elements;         // element factory names
    std::vector<std::string> decoded_formats;  // caps of compressed formats whose decoder to load
};

// Starts loading the layer's own elements (renderers, converters, decoder bins) and `extra` on a
// thread of its own and returns at once. Once per process; a second call, or one after EndPreload,
// does nothing. Main thread, after RegisterClasses.
void PreloadInBackground(PreloadList extra);

// Asks the preload to stop after its current step and waits for it to end, at most a few seconds;
// past that it is left to finish on its own, touching only state that is never destroyed. Call
// before main returns, so that no preload runs while static destructors do. Main thread.
void EndPreload();

// The same, done on the calling thread: for tests and the bench.
void Preload(const PreloadList& list);

}  // namespace media
