// The page picture before and around the layout pass: straightening a slightly turned scan (Leptonica's
// skew search), quarter turns, the shape test that tells a sideways page from its layout, and the counts
// that tell a junk reading (letters read against the ink on the page). Everything here works on
// Leptonica pictures the caller owns; a returned picture belongs to the caller.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

struct Pix;

namespace norvane::reader {

// One text line's box in the picture, as the layout pass found it.
struct LineBox {
  int left, top, right, bottom;
};

// The picture with its text lines made level, the same size, white brought in at the edges; null when
// the skew search finds no skew worth a turn (or cannot tell). `degrees` receives the turn applied.
Pix* straightened(Pix* pix, float* degrees);

// The picture turned clockwise by `quarters` quarter turns (1, 2 or 3); null on failure.
Pix* turned_clockwise(Pix* pix, int quarters);

// Whether the layout pass found the text lines standing on end: most boxes of a few lines or more are
// much taller than wide, which is how a page turned by a quarter lays out.
bool lines_stand_on_end(const std::vector<LineBox>& boxes);

// Blobs of ink on the picture (8-connected dark components), a measure of how much there is to read.
std::size_t ink_blobs(Pix* pix);

// Letters and ideographs in UTF-8 text: what a reading contributes beyond punctuation and spacing.
std::size_t letter_count(std::string_view utf8);

// Whether a code point is a CJK ideograph or kana/hangul syllable (what the first language reads).
bool is_cjk(char32_t c);

}  // namespace norvane::reader
