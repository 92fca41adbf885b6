// The geometry rules of forms: anchoring controls to the edges of the client area, and scaling a
// form designed at one text height to the text height of the screen it opens on. Pure integer
// arithmetic with the rounding of the classic MulDiv, so layouts come out the same everywhere.
#pragma once

#include <cstdint>

namespace forms {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Which edges of the client area a control keeps its distance to.
struct Anchors {
    bool left = true;
    bool top = true;
    bool right = false;
    bool bottom = false;
    friend bool operator==(const Anchors&, const Anchors&) = default;
};

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

// Where a control designed at `design` inside a client area of `design_client` goes when the
// client area is `client`. Anchored on both sides it stretches; anchored on the far side only it
// moves; anchored on neither it keeps its centre at the same proportion. Never negative sizes.
Rect AnchorRect(const Rect& design, Anchors anchors, Size design_client, Size client);

// The font's pixel height (negative: character height, as forms store it) on a screen of
// `screen_ppi` for a form designed at `design_ppi`.
int ScaledFontHeight(int design_height, int screen_ppi, int design_ppi);

// A rectangle or size of a form designed at text height `design_text_height`, shown with a font
// whose text height is `text_height`. Equal heights leave everything where it is.
Rect ScaleRect(const Rect& r, int text_height, int design_text_height);
Size ScaleSize(Size s, int text_height, int design_text_height);

}  // namespace forms
