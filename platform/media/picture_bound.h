// The largest picture the player takes from a stream: what a header may declare, what a decoder
// may put out and what the renderers take in. Plain constants, so the reader's pure parsers can
// apply the same bound as the media layer.
#pragma once

#include <cstdint>

namespace media {

// 4096 on either side and 4096x2304 (16:9 at 4096 wide, 9.4 million pixels) in all: room for
// 4K UHD (3840x2160) and DCI 4K (4096x2160) and anything smaller, from any server this player
// meets. One such picture is 14 MiB decoded and 36 MiB as the renderers' 32-bit pixels; a
// stream that declared 8000x8000 instead cost the player 650 MB and the X server 500 MB, and
// 32767x32767 would cost 4 GiB a picture.
inline constexpr uint32_t kMaxPictureSide = 4096;
inline constexpr uint64_t kMaxPictureArea = uint64_t{4096} * 2304;

// Whether a picture of `width` x `height` is within the bound; zero sides are not. Any thread.
constexpr bool PictureWithinBound(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPictureArea;
}

}  // namespace media
