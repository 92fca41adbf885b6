/*
 * Computes control positions and sizes in whole pixels. AnchorRect applies AnchorAxis to each axis
 * separately, and the scaling functions multiply each number through MulDiv.
 */
#include "platform/forms/layout.h"

#include <algorithm>

namespace forms {

// Rounds the magnitude and restores the sign afterwards, in 64 bits so that the product fits. For
// -5 * 1 / 2 it computes (5 + 1) / 2 = 3 and returns -3.
int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    int64_t product = static_cast<int64_t>(a) * b;
    bool negative = (product < 0) != (c < 0);
    int64_t magnitude = product < 0 ? -product : product;
    int64_t divisor = c < 0 ? -static_cast<int64_t>(c) : c;
    int64_t rounded = (magnitude + divisor / 2) / divisor;
    return static_cast<int>(negative ? -rounded : rounded);
}

namespace {

// One axis: start and extent inside a design extent, re-placed inside a new extent.
void AnchorAxis(int& start, int& extent, bool near, bool far, int design_total, int total) {
    int far_gap = design_total - (start + extent);
    if (near && far) {
        // With start 10 and extent 80 in 100, the far gap is 10; in a total of 150 the extent
        // becomes 130.
        extent = std::max(0, total - start - far_gap);
    } else if (far) {
        start = total - far_gap - extent;
    } else if (!near && design_total > 0) {
        // Works on twice the centre to keep half pixels: start 40, extent 20, going from 200 to
        // 300, gives 100 * 300 / 200 = 150 and start 65.
        int centre = MulDiv(start * 2 + extent, total, design_total);
        start = (centre - extent) / 2;
    }
}

}  // namespace

Rect AnchorRect(const Rect& design, Anchors anchors, Size design_client, Size client) {
    Rect r = design;
    AnchorAxis(r.left, r.width, anchors.left, anchors.right, design_client.width, client.width);
    AnchorAxis(r.top, r.height, anchors.top, anchors.bottom, design_client.height, client.height);
    return r;
}

int ScaledFontHeight(int design_height, int screen_ppi, int design_ppi) {
    if (screen_ppi == design_ppi || design_ppi <= 0) return design_height;
    return MulDiv(design_height, screen_ppi, design_ppi);
}

Rect ScaleRect(const Rect& r, int text_height, int design_text_height) {
    // Also keeps a zero divisor away from MulDiv, whose -1 would become every coordinate.
    if (text_height == design_text_height || design_text_height <= 0) return r;
    auto scale = [&](int v) { return MulDiv(v, text_height, design_text_height); };
    return {scale(r.left), scale(r.top), scale(r.width), scale(r.height)};
}

Size ScaleSize(Size s, int text_height, int design_text_height) {
    Rect r = ScaleRect({0, 0, s.width, s.height}, text_height, design_text_height);
    return {r.width, r.height};
}

}  // namespace forms
