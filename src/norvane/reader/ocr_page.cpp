#include "reader/ocr_page.h"

#include <leptonica/allheaders.h>

#include <cmath>
#include <string_view>

#include "common/utf8.h"

namespace norvane::reader {

namespace {

// Grey level under which a pixel counts as ink.
constexpr int kInkThreshold = 130;
// The skew search (Leptonica's sweep over the row sums) is trusted only above this confidence, and a
// page is turned only for skews of at least kMinSkewDegrees: below that the layout pass and the line
// reading cope, and the turn's blur would cost more than it gains.
constexpr float kMinSkewConfidence = 2.0f;
constexpr float kMinSkewDegrees = 0.2f;
// A line box counts as standing on end when it is this much taller than wide; a page counts as
// sideways when at least kMinLinesForShape lines were found and most of them stand on end.
constexpr float kOnEndRatio = 2.0f;
constexpr std::size_t kMinLinesForShape = 3;

Pix* binarized(Pix* pix) {
  if (pixGetDepth(pix) == 1) return pixClone(pix);
  return pixConvertTo1(pix, kInkThreshold);
}

}  // namespace

Pix* straightened(Pix* pix, float* degrees) {
  *degrees = 0;
  Pix* bin = binarized(pix);
  if (!bin) return nullptr;
  l_float32 angle = 0, conf = 0;
  const bool found = pixFindSkew(bin, &angle, &conf) == 0;
  pixDestroy(&bin);
  if (!found || conf < kMinSkewConfidence || std::fabs(angle) < kMinSkewDegrees) return nullptr;
  // pixFindSkew answers the angle by which the lines are turned; turning by it levels them. Area
  // mapping keeps the strokes' grey edges for the recognizer.
  const float radians = angle * static_cast<float>(M_PI) / 180.0f;
  // Width and height 0: the turned picture keeps the sent picture's size, its corners clipped.
  Pix* out = pixRotate(pix, radians, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
  if (out) *degrees = angle;
  return out;
}

Pix* turned_clockwise(Pix* pix, int quarters) { return pixRotateOrth(pix, ((quarters % 4) + 4) % 4); }

bool lines_stand_on_end(const std::vector<LineBox>& boxes) {
  if (boxes.size() < kMinLinesForShape) return false;
  std::size_t on_end = 0;
  for (const LineBox& b : boxes) {
    const float w = static_cast<float>(b.right - b.left), h = static_cast<float>(b.bottom - b.top);
    if (h > kOnEndRatio * w) ++on_end;
  }
  return on_end * 2 > boxes.size();
}

std::size_t ink_blobs(Pix* pix) {
  Pix* bin = binarized(pix);
  if (!bin) return 0;
  l_int32 count = 0;
  if (pixCountConnComp(bin, 8, &count) != 0) count = 0;
  pixDestroy(&bin);
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

std::size_t letter_count(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = vesko::utf8::decode_at(utf8, i);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F) ||
        (c >= 0x370 && c <= 0x52F) || is_cjk(c))
      ++n;
  }
  return n;
}

}  // namespace norvane::reader
