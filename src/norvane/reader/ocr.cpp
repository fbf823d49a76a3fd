#include "reader/ocr.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <png.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/publictypes.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json.h"
#include "common/utf8.h"

#ifndef NORVANE_TESSDATA_DIR
#define NORVANE_TESSDATA_DIR "/usr/share/tesseract-ocr/5/tessdata"
#endif

namespace norvane::reader {

const char* const kNoEngineError = "Windows OCR 不可用（可能没装中文 OCR 语言包）：";
const char* const kCancelledError = "OCR task cancelled: the program is ending";

namespace {

using ojson = nlohmann::ordered_json;

// Engine settings, fixed by measuring on rendered Chinese, English and mixed pages (one and two columns,
// aligned and offset, slightly rotated). Tesseract's multi-language recognition keeps trying first the
// language that read the previous word, so after an English line it reads a short Chinese word as
// English letters; laying the page out once and then reading every line on its own lets each line start
// with Chinese again. Automatic layout keeps offset columns apart, which a single-block layout mixes up.
constexpr tesseract::OcrEngineMode kEngineMode = tesseract::OEM_LSTM_ONLY;
constexpr tesseract::PageSegMode kLayoutMode = tesseract::PSM_AUTO;
constexpr tesseract::PageSegMode kLineMode = tesseract::PSM_SINGLE_LINE;  // raw-line mode gives bad word boxes
constexpr int kSourceDpi = 300;  // made no difference between 70 and 400 on the test pages
constexpr int kMaxSide = 32767;  // Tesseract keeps coordinates in 16 bits
// A line is read from a picture of its own: its box with kLinePad pixels of the page around it (more
// takes in the neighbouring lines' ascenders and descenders), laid on kLineMargin pixels of white paper.
// Without the white margin the recognizer's own padding around the line is cut off at the picture's
// edge, and it then reads the line scaled up, at about an eighth more work for no better reading.
constexpr int kLinePad = 4;
constexpr int kLineMargin = 12;
// A line whose every word came from a language other than the first one, at a mean word confidence
// under this, is Chinese (or Japanese, ...) read as English letters: Tesseract compares the languages'
// readings of a whole line and now and then keeps the wrong one. Such a line is read once more with the
// first language alone. Words read well score above 85; those misreadings score under 45.
constexpr float kForeignLineConfidence = 50.0f;

ojson coord(float v) { return ojson(vesko::jsonx::float_value(v)); }

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string resolve_tessdata(const std::string& configured) {
  std::string dir = configured;
  if (dir.empty()) {
    const char* env = std::getenv("TESSDATA_PREFIX");
    dir = env && *env ? env : NORVANE_TESSDATA_DIR;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Leptonica and Tesseract report on standard error by default; the program's standard error is for its
// own log lines.
void silence_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);
    tesseract::TessBaseAPI quiet;
    quiet.SetVariable("debug_file", "/dev/null");  // a global parameter: every engine writes there
  });
}

struct PixHolder {
  Pix* pix = nullptr;
  ~PixHolder() {
    if (pix) pixDestroy(&pix);
  }
  void reset(Pix* p) {
    if (pix && p != pix) pixDestroy(&pix);
    pix = p;
  }
};

// A PNG as an 8-bit grey picture, transparent parts laid on white paper.
Pix* decode_png(std::string_view bytes, std::string& fault) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    fault = image.message;
    return nullptr;
  }
  image.format = PNG_FORMAT_GRAY;
  Pix* pix = pixCreate(static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), 8);
  if (!pix) {
    png_image_free(&image);
    fault = "out of memory";
    return nullptr;
  }
  std::vector<png_byte> buf(PNG_IMAGE_SIZE(image));
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, buf.data(), 0, nullptr)) {
    fault = image.message;
    png_image_free(&image);
    pixDestroy(&pix);
    return nullptr;
  }
  const l_int32 wpl = pixGetWpl(pix);
  l_uint32* rows = pixGetData(pix);
  for (png_uint_32 y = 0; y < image.height; ++y) {
    l_uint32* row = rows + static_cast<std::size_t>(y) * wpl;
    const png_byte* src = buf.data() + static_cast<std::size_t>(y) * image.width;
    for (png_uint_32 x = 0; x < image.width; ++x) SET_DATA_BYTE(row, x, src[x]);
  }
  return pix;
}

// One text line's box in the image, found by the layout pass.
struct LineBox {
  int left, top, right, bottom;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Records and JSON

ojson to_json(const OcrWord& w) {
  ojson o = ojson::object();
  o["text"] = w.text;
  o["x"] = coord(w.x);
  o["y"] = coord(w.y);
  o["w"] = coord(w.w);
  o["h"] = coord(w.h);
  return o;
}

ojson to_json(const OcrLine& l) {
  ojson o = ojson::object();
  o["text"] = l.text;
  o["x"] = coord(l.x);
  o["y"] = coord(l.y);
  o["w"] = coord(l.w);
  o["h"] = coord(l.h);
  ojson words = ojson::array();
  for (const auto& w : l.words) words.push_back(to_json(w));
  o["words"] = std::move(words);
  return o;
}

ojson to_json(const OcrResult& r) {
  ojson o = ojson::object();
  o["lang"] = r.lang;
  o["width"] = r.width;
  o["height"] = r.height;
  ojson lines = ojson::array();
  for (const auto& l : r.lines) lines.push_back(to_json(l));
  o["lines"] = std::move(lines);
  return o;
}

void fold_line_box(OcrLine& line) {
  const float start = std::numeric_limits<float>::max();
  float min_x = start, min_y = start, max_r = -start, max_b = -start;
  // std::min/std::max keep the running value when the other side is NaN (every comparison is false).
  for (const auto& w : line.words) {
    min_x = std::min(min_x, w.x);
    min_y = std::min(min_y, w.y);
    max_r = std::max(max_r, w.x + w.w);
    max_b = std::max(max_b, w.y + w.h);
  }
  if (min_x == start) {
    line.x = line.y = line.w = line.h = 0;
    return;
  }
  line.x = min_x;
  line.y = min_y;
  const float w = max_r - min_x;
  const float h = max_b - min_y;
  line.w = (std::isnan(w) || w < 0) ? 0.0f : w;
  line.h = (std::isnan(h) || h < 0) ? 0.0f : h;
}

// ---------------------------------------------------------------------------------------------------------
// Engines

namespace {

// Loads `data` ("chi_sim+eng", "chi_sim", ...) into `api`; false when the data cannot be loaded.
bool init_api(tesseract::TessBaseAPI& api, const std::string& tessdata, const std::string& data) {
  try {
    return api.Init(tessdata.c_str(), data.c_str(), kEngineMode) == 0;
  } catch (...) {
    return false;
  }
}

// An engine for `data`, or nothing when the data cannot be loaded.
std::unique_ptr<tesseract::TessBaseAPI> init_engine(const std::string& tessdata, const std::string& data) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (!init_api(*api, tessdata, data)) return nullptr;
  return api;
}

}  // namespace

struct OcrService::Engine {
  std::string data;  // "chi_sim+eng", "eng", ...
  tesseract::TessBaseAPI api;
  // The first language of `data` alone, made the first time a line needs it (see kForeignLineConfidence).
  std::unique_ptr<tesseract::TessBaseAPI> first_only;
  bool first_only_failed = false;
};

OcrService::Lease::Lease(OcrService* pool, std::unique_ptr<Engine> e) : pool_(pool), engine_(std::move(e)) {}
OcrService::Lease::Lease(Lease&& o) noexcept
    : pool_(o.pool_), engine_(std::move(o.engine_)), tag_(std::move(o.tag_)) {}
OcrService::Lease::~Lease() {
  if (engine_) pool_->release(std::move(engine_));
}

OcrService::OcrService(Options opts) : opts_(std::move(opts)) {
  if (opts_.max_engines == 0) opts_.max_engines = 1;
  tessdata_ = resolve_tessdata(opts_.tessdata);
  profile_ = opts_.profile ? *opts_.profile : profile_languages();
  silence_libraries();
}

OcrService::~OcrService() = default;

std::size_t OcrService::engines_created() const {
  std::lock_guard<std::mutex> l(mu_);
  return created_;
}

std::size_t OcrService::lines_read_again() const {
  std::lock_guard<std::mutex> l(mu_);
  return reread_;
}

bool OcrService::data_available(const std::string& data) const {
  for (const auto& part : split(data, '+'))
    if (part.empty() || !regular_file(tessdata_ + "/" + part + ".traineddata")) return false;
  return true;
}

bool OcrService::Cancel::operator()() {
  if (!stopped_ && poll_ && poll_()) stopped_ = true;
  return stopped_;
}

vesko::Result<std::unique_ptr<OcrService::Engine>> OcrService::acquire(const std::string& data, Cancel& cancel) {
  std::unique_ptr<Engine> evicted;
  {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      auto same = std::find_if(idle_.begin(), idle_.end(), [&](const auto& e) { return e->data == data; });
      if (same != idle_.end()) {
        std::unique_ptr<Engine> e = std::move(*same);
        idle_.erase(same);
        return e;
      }
      if (total_ < opts_.max_engines) {
        ++total_;
        break;
      }
      if (!idle_.empty()) {  // an idle engine of another language makes room
        evicted = std::move(idle_.front());
        idle_.erase(idle_.begin());
        break;
      }
      if (cancel()) return vesko::fail(kCancelledError);
      cv_.wait_for(l, std::chrono::milliseconds(100));
    }
  }
  evicted.reset();  // End() outside the lock
  auto e = std::make_unique<Engine>();
  e->data = data;
  const bool ok = init_api(e->api, tessdata_, data);
  std::lock_guard<std::mutex> l(mu_);
  if (!ok) {
    --total_;
    cv_.notify_all();
    return std::unique_ptr<Engine>();
  }
  ++created_;
  return e;
}

void OcrService::release(std::unique_ptr<Engine> e) {
  e->api.Clear();
  if (e->first_only) e->first_only->Clear();
  {
    std::lock_guard<std::mutex> l(mu_);
    idle_.push_back(std::move(e));
  }
  cv_.notify_all();
}

vesko::Result<OcrService::Lease> OcrService::pick_ocr_engine(const std::optional<std::string>& lang) {
  Cancel cancel(opts_.cancelled);
  return pick_ocr_engine(lang, cancel);
}

vesko::Result<OcrService::Lease> OcrService::pick_ocr_engine(const std::optional<std::string>& lang, Cancel& cancel) {
  std::vector<std::string> tried;
  for (const auto& tag : language_candidates(lang, profile_)) {
    const auto data = tesseract_languages(tag);
    if (!data || !data_available(*data)) {
      tried.push_back(tag);
      continue;
    }
    auto e = acquire(*data, cancel);
    if (!e) return e.error_value();
    if (*e) {
      Lease lease(this, std::move(*e));
      lease.set_tag(tag);
      return lease;
    }
    tried.push_back(tag);
  }
  std::vector<std::string> named;
  std::string list;
  for (const auto& t : tried) {
    if (std::find(named.begin(), named.end(), t) != named.end()) continue;
    named.push_back(t);
    list += (list.empty() ? "" : ", ") + t;
  }
  return vesko::fail(std::string(kNoEngineError) + "no Tesseract recognition data for " + list + " in " + tessdata_ +
                     " (install tesseract-ocr-chi-sim and tesseract-ocr-eng)");
}

// ---------------------------------------------------------------------------------------------------------
// The routine

vesko::Result<OcrResult> OcrService::ocr_png_base64(std::string_view png_base64,
                                                    const std::optional<std::string>& lang) {
  const auto bytes = decode_base64(png_base64);
  if (!bytes) return vesko::fail("invalid PNG base64: " + bytes.error());
  return ocr_image_bytes(*bytes, lang);
}

namespace {

bool cancel_hook(void* self, int) { return (*static_cast<OcrService::Cancel*>(self))(); }

std::string text_of(tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  std::unique_ptr<char[]> t(it.GetUTF8Text(level));
  if (!t) return {};
  std::string s(t.get());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return vesko::utf8::lossy(s);
}

// One line's picture: the box and kLinePad pixels around it, on kLineMargin pixels of white.
struct LineCrop {
  Pix* pix = nullptr;
  int dx = 0, dy = 0;  // added to the crop's coordinates gives the page's
  ~LineCrop() {
    if (pix) pixDestroy(&pix);
  }
};

bool crop_line(Pix* page, const LineBox& b, LineCrop& out) {
  const int iw = pixGetWidth(page), ih = pixGetHeight(page);
  const int left = std::max(0, b.left - kLinePad), top = std::max(0, b.top - kLinePad);
  const int right = std::min(iw, b.right + kLinePad), bottom = std::min(ih, b.bottom + kLinePad);
  if (right <= left || bottom <= top) return false;
  const int w = right - left, h = bottom - top;
  out.pix = pixCreate(w + 2 * kLineMargin, h + 2 * kLineMargin, pixGetDepth(page));
  if (!out.pix) throw std::bad_alloc();
  pixSetBlackOrWhite(out.pix, L_SET_WHITE);
  pixRasterop(out.pix, kLineMargin, kLineMargin, w, h, PIX_SRC, page, left, top);
  out.dx = left - kLineMargin;
  out.dy = top - kLineMargin;
  return true;
}

// What one engine read on one line's picture, in page coordinates.
struct LineReading {
  std::vector<OcrLine> lines;
  float mean_confidence = 0;
  bool first_language_used = false;  // some word was read in the engine's first language
  std::size_t words = 0;
};

enum class LineRead { read, failed, cancelled };

// Reads `crop` as one line.
LineRead read_line(tesseract::TessBaseAPI& api, const LineCrop& crop, int page_w, int page_h,
                   const std::string& first_language, tesseract::ETEXT_DESC* monitor, OcrService::Cancel& cancel,
                   LineReading& out) {
  api.SetImage(crop.pix);
  api.SetSourceResolution(kSourceDpi);
  api.SetPageSegMode(kLineMode);
  if (api.Recognize(monitor) != 0) return cancel() ? LineRead::cancelled : LineRead::failed;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) return LineRead::read;
  const auto clamp = [](int v, int hi) { return static_cast<float>(std::min(std::max(v, 0), hi)); };
  double confidence = 0;
  OcrLine* line = nullptr;
  do {
    if (!line || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      if (line) fold_line_box(*line);
      out.lines.emplace_back();
      line = &out.lines.back();
      line->text = text_of(*it, tesseract::RIL_TEXTLINE);
    }
    int l = 0, t = 0, r = 0, bt = 0;
    if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &bt)) continue;
    OcrWord word;
    word.text = text_of(*it, tesseract::RIL_WORD);
    word.x = clamp(l + crop.dx, page_w);
    word.y = clamp(t + crop.dy, page_h);
    word.w = clamp(r + crop.dx, page_w) - word.x;
    word.h = clamp(bt + crop.dy, page_h) - word.y;
    line->words.push_back(std::move(word));
    confidence += it->Confidence(tesseract::RIL_WORD);
    ++out.words;
    const char* lang = it->WordRecognitionLanguage();
    if (lang && first_language == lang) out.first_language_used = true;
  } while (it->Next(tesseract::RIL_WORD));
  if (line) fold_line_box(*line);
  out.mean_confidence = out.words ? static_cast<float>(confidence / static_cast<double>(out.words)) : 0.0f;
  return LineRead::read;
}

}  // namespace

vesko::Result<OcrResult> OcrService::ocr_image_bytes(std::string_view bytes,
                                                     const std::optional<std::string>& lang) {
  using vesko::fail;
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  if (bytes.empty()) return fail("image decode failed: there is no image data");
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0)
    return fail("image decode failed: the data is not a picture in a known format (PNG, JPEG, BMP, TIFF, GIF, WebP)");
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (pixels > opts_.max_pixels || w > kMaxSide || h > kMaxSide)
    return fail("image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (at most " +
                   std::to_string(opts_.max_pixels) + " pixels and " + std::to_string(kMaxSide) + " per side)");

  PixHolder img;
  if (format == IFF_PNG) {
    // libpng's own reader (rather than Leptonica's) reports damage in its result, not on standard error.
    std::string fault;
    img.reset(decode_png(bytes, fault));
    if (!img.pix) return fail("image decode failed: the PNG data is damaged (" + fault + ")");
  } else {
    img.reset(pixReadMem(data, bytes.size()));
    if (!img.pix) return fail("image decode failed: the picture data is damaged");
  }
  if (pixGetColormap(img.pix)) img.reset(pixRemoveColormap(img.pix, REMOVE_CMAP_BASED_ON_SRC));
  if (img.pix && pixGetDepth(img.pix) == 32 && pixGetSpp(img.pix) == 4)
    img.reset(pixAlphaBlendUniform(img.pix, 0xffffff00));  // transparent parts read as white paper
  if (img.pix && pixGetDepth(img.pix) != 1 && pixGetDepth(img.pix) != 8 && pixGetDepth(img.pix) != 32)
    img.reset(pixConvertTo8(img.pix, 0));
  if (!img.pix) return fail("image decode failed: the picture could not be converted");

  OcrResult result;
  result.width = static_cast<std::uint32_t>(pixGetWidth(img.pix));
  result.height = static_cast<std::uint32_t>(pixGetHeight(img.pix));

  Cancel cancel(opts_.cancelled);
  auto picked = pick_ocr_engine(lang, cancel);
  if (!picked) return picked.error_value();
  Lease& lease = *picked;
  result.lang = lease.tag();
  Engine& engine = *lease.get();
  tesseract::TessBaseAPI& api = engine.api;

  // One thread per call: Tesseract's own parallel loops gain nothing on a page (measured) and would
  // compete with other calls and the interface for the cores.
  omp_set_max_active_levels(0);

  api.SetImage(img.pix);
  api.SetSourceResolution(kSourceDpi);
  api.SetPageSegMode(kLayoutMode);
  std::vector<LineBox> boxes;
  {
    std::unique_ptr<tesseract::PageIterator> layout(api.AnalyseLayout());
    if (layout) {
      do {
        const tesseract::PolyBlockType type = layout->BlockType();
        if (type != tesseract::PT_UNKNOWN && !tesseract::PTIsTextType(type)) continue;
        LineBox b{};
        if (layout->BoundingBox(tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom)) boxes.push_back(b);
      } while (layout->Next(tesseract::RIL_TEXTLINE));
    }
  }

  tesseract::ETEXT_DESC monitor;
  monitor.cancel = cancel_hook;
  monitor.cancel_this = &cancel;
  const auto plus = engine.data.find('+');
  const std::string first_language = engine.data.substr(0, plus);
  const int iw = pixGetWidth(img.pix), ih = pixGetHeight(img.pix);
  for (const LineBox& b : boxes) {
    if (cancel()) return fail(kCancelledError);
    LineCrop crop;
    if (!crop_line(img.pix, b, crop)) continue;
    LineReading reading;
    switch (read_line(api, crop, iw, ih, first_language, &monitor, cancel, reading)) {
      case LineRead::read: break;
      case LineRead::cancelled: return fail(kCancelledError);
      case LineRead::failed:
        return fail("text recognition failed on the line at " + std::to_string(b.left) + ", " +
                    std::to_string(b.top));
    }
    if (plus != std::string::npos && reading.words > 0 && !reading.first_language_used &&
        reading.mean_confidence < kForeignLineConfidence) {
      if (!engine.first_only && !engine.first_only_failed) {
        engine.first_only = init_engine(tessdata_, first_language);
        engine.first_only_failed = !engine.first_only;
      }
      LineReading again;
      const LineRead second =
          engine.first_only ? read_line(*engine.first_only, crop, iw, ih, first_language, &monitor, cancel, again)
                            : LineRead::failed;
      if (second == LineRead::cancelled) return fail(kCancelledError);
      if (second == LineRead::read && again.mean_confidence > reading.mean_confidence) {
        reading = std::move(again);
        std::lock_guard<std::mutex> l(mu_);
        ++reread_;
      }
    }
    for (auto& line : reading.lines) result.lines.push_back(std::move(line));
  }
  return result;
}

}  // namespace norvane::reader
