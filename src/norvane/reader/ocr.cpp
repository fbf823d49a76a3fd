// ocr_image: decoding the picture, the engine pool, and reading a page (layout pass, line by line, the
// second readings, turning upright and straightening through reader/ocr_page.h). One file because the
// reading steps share the engine settings and limits at its top, which are tuned together; the picture
// geometry lives in ocr_page.cpp.
#include "reader/ocr.h"
#include "reader/ocr_page.h"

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
// A page's reading is junk (and the page is read again, turned upright or in the whole-page mode) when
// it holds fewer than kMinLettersPerBlob letters per blob of ink, or its words' mean confidence is under
// kJunkConfidence. A Chinese character is one to four blobs, a Latin letter one: pages read well give
// 0.4 to 1 letter per blob, a sideways page read along its layout lines under 0.05. Pages with fewer
// than kMinBlobsForText blobs hold next to nothing to read and are never read again.
constexpr double kMinLettersPerBlob = 0.15;
constexpr float kJunkConfidence = 45.0f;
constexpr std::size_t kMinBlobsForText = 30;
// Orientation detection's confidence under which its answer is not acted on.
constexpr float kMinOrientationConfidence = 2.0f;

ojson coord(float v) { return ojson(vesko::jsonx::float_value(v)); }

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
bool init_api(tesseract::TessBaseAPI& api, const std::string& tessdata, const std::string& data,
              tesseract::OcrEngineMode mode = kEngineMode) {
  try {
    return api.Init(tessdata.c_str(), data.c_str(), mode) == 0;
  } catch (...) {
    return false;
  }
}

// An engine for `data`, or nothing when the data cannot be loaded.
std::unique_ptr<tesseract::TessBaseAPI> init_engine(const std::string& tessdata, const std::string& data,
                                                    tesseract::OcrEngineMode mode) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (!init_api(*api, tessdata, data, mode)) return nullptr;
  return api;
}

}  // namespace

struct OcrService::Engine {
  std::string data;  // "chi_sim+eng", "eng", ...
  tesseract::TessBaseAPI api;
  // The first language of `data` alone, made the first time a line needs it (see kForeignLineConfidence).
  std::unique_ptr<tesseract::TessBaseAPI> first_only;
  bool first_only_failed = false;
  // Orientation detection (the "osd" data, which only the older engine reads), made the first time a
  // page needs it.
  std::unique_ptr<tesseract::TessBaseAPI> osd;
  bool osd_failed = false;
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
  return reread_.lines;
}

std::size_t OcrService::line_ends_read_again() const {
  std::lock_guard<std::mutex> l(mu_);
  return reread_.ends;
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


// Beside each word of a reading: its confidence and whether the engine's first language read it. The
// records carry neither; the second readings and the junk test need both.
struct WordNote {
  float confidence = 0;
  bool first_language = false;
};

// What one engine read on one picture, in page coordinates.
struct Reading {
  std::vector<OcrLine> lines;
  std::vector<std::vector<WordNote>> notes;  // per line, per word
  double confidence_sum = 0;
  std::size_t words = 0;

  float mean_confidence() const {
    return words ? static_cast<float>(confidence_sum / static_cast<double>(words)) : 0.0f;
  }
  bool first_language_used() const {
    for (const auto& line : notes)
      for (const auto& n : line)
        if (n.first_language) return true;
    return false;
  }
  std::size_t letters() const {
    std::size_t n = 0;
    for (const auto& l : lines) n += letter_count(l.text);
    return n;
  }
  // Letters weighted by their words' confidence: what decides between two readings of one page.
  double worth() const {
    double sum = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (std::size_t j = 0; j < lines[i].words.size(); ++j)
        sum += notes[i][j].confidence / 100.0 * static_cast<double>(letter_count(lines[i].words[j].text));
    return sum;
  }
  void append(Reading&& other) {
    for (std::size_t i = 0; i < other.lines.size(); ++i) {
      lines.push_back(std::move(other.lines[i]));
      notes.push_back(std::move(other.notes[i]));
    }
    confidence_sum += other.confidence_sum;
    words += other.words;
  }
};

enum class Pass { read, failed, cancelled };

// Recognises `pix` in `mode`; (dx, dy) added to the picture's coordinates gives the page's, which is
// page_w x page_h.
Pass recognise(tesseract::TessBaseAPI& api, Pix* pix, int dx, int dy, tesseract::PageSegMode mode, int page_w,
               int page_h, const std::string& first_language, tesseract::ETEXT_DESC* monitor,
               OcrService::Cancel& cancel, Reading& out) {
  api.SetImage(pix);
  api.SetSourceResolution(kSourceDpi);
  api.SetPageSegMode(mode);
  if (api.Recognize(monitor) != 0) return cancel() ? Pass::cancelled : Pass::failed;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) return Pass::read;
  const auto clamp = [](int v, int hi) { return static_cast<float>(std::min(std::max(v, 0), hi)); };
  OcrLine* line = nullptr;
  do {
    if (!line || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      if (line) fold_line_box(*line);
      out.lines.emplace_back();
      out.notes.emplace_back();
      line = &out.lines.back();
      line->text = text_of(*it, tesseract::RIL_TEXTLINE);
    }
    int l = 0, t = 0, r = 0, bt = 0;
    if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &bt)) continue;
    OcrWord word;
    word.text = text_of(*it, tesseract::RIL_WORD);
    word.x = clamp(l + dx, page_w);
    word.y = clamp(t + dy, page_h);
    word.w = clamp(r + dx, page_w) - word.x;
    word.h = clamp(bt + dy, page_h) - word.y;
    line->words.push_back(std::move(word));
    WordNote note;
    note.confidence = it->Confidence(tesseract::RIL_WORD);
    const char* lang = it->WordRecognitionLanguage();
    note.first_language = lang && first_language == lang;
    out.notes.back().push_back(note);
    out.confidence_sum += note.confidence;
    ++out.words;
  } while (it->Next(tesseract::RIL_WORD));
  if (line) fold_line_box(*line);
  return Pass::read;
}

bool holds_cjk(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();)
    if (is_cjk(vesko::utf8::decode_at(utf8, i))) return true;
  return false;
}

std::string joined_words(const OcrLine& line) {
  std::string s;
  for (const auto& w : line.words) {
    if (w.text.empty()) continue;
    if (!s.empty()) s += ' ';
    s += w.text;
  }
  return s;
}

// One call's reading of one page picture with a leased engine: the layout pass, every line on its own,
// the second readings, the orientation check and the whole-page reading. Holds no picture of its own.
class PageReader {
 public:
  PageReader(OcrService::Engine& engine, const std::string& tessdata, OcrService::Cancel& cancel,
             bool second_readings, OcrService::Rereads& reread, std::mutex& mu)
      : engine_(engine), tessdata_(tessdata), cancel_(cancel), reread_(reread), mu_(mu),
        second_readings_(second_readings) {
    monitor_.cancel = cancel_hook;
    monitor_.cancel_this = &cancel_;
    const auto plus = engine.data.find('+');
    first_language_ = engine.data.substr(0, plus);
    several_languages_ = plus != std::string::npos;
  }

  std::vector<LineBox> layout(Pix* pix) {
    tesseract::TessBaseAPI& api = engine_.api;
    api.SetImage(pix);
    api.SetSourceResolution(kSourceDpi);
    api.SetPageSegMode(kLayoutMode);
    std::vector<LineBox> boxes;
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it) return boxes;
    do {
      const tesseract::PolyBlockType type = it->BlockType();
      if (type != tesseract::PT_UNKNOWN && !tesseract::PTIsTextType(type)) continue;
      LineBox b{};
      if (it->BoundingBox(tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom)) boxes.push_back(b);
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return boxes;
  }

  // Every line of `boxes` read on its own, with the second readings.
  vesko::Result<Reading> by_lines(Pix* pix, const std::vector<LineBox>& boxes) {
    Reading page;
    for (const LineBox& b : boxes) {
      if (cancel_()) return vesko::fail(kCancelledError);
      LineCrop crop;
      if (!crop_line(pix, b, crop)) continue;
      Reading reading;
      switch (read(engine_.api, pix, crop, reading)) {
        case Pass::read: break;
        case Pass::cancelled: return vesko::fail(kCancelledError);
        case Pass::failed:
          return vesko::fail("text recognition failed on the line at " + std::to_string(b.left) + ", " +
                             std::to_string(b.top));
      }
      const bool again_allowed = second_readings_ && several_languages_;
      if (again_allowed && reading.words > 0 && !reading.first_language_used() &&
          reading.mean_confidence() < kForeignLineConfidence) {
        tesseract::TessBaseAPI* first = first_only();
        Reading again;
        const Pass second = first ? read(*first, pix, crop, again) : Pass::failed;
        if (second == Pass::cancelled) return vesko::fail(kCancelledError);
        if (second == Pass::read && again.mean_confidence() > reading.mean_confidence()) {
          reading = std::move(again);
          count_reread(reread_.lines);
        }
      } else if (again_allowed) {
        for (std::size_t i = 0; i < reading.lines.size(); ++i)
          if (auto r = reread_edges(pix, reading.lines[i], reading.notes[i]); !r) return r.error_value();
      }
      page.append(std::move(reading));
    }
    return page;
  }

  // The page read in the automatic whole-page mode, as one recognition.
  vesko::Result<Reading> whole_page(Pix* pix) {
    Reading out;
    switch (recognise(engine_.api, pix, 0, 0, kLayoutMode, pixGetWidth(pix), pixGetHeight(pix), first_language_,
                      &monitor_, cancel_, out)) {
      case Pass::read: return out;
      case Pass::cancelled: return vesko::fail(kCancelledError);
      case Pass::failed: break;
    }
    return vesko::fail(std::string("text recognition failed on the whole page"));
  }

  // Quarter turns clockwise that make the page upright, by Tesseract's orientation detection; 0 when it
  // is upright, cannot tell, or has no orientation data.
  int quarters_to_upright(Pix* pix) {
    if (!engine_.osd && !engine_.osd_failed) {
      engine_.osd = init_engine(tessdata_, "osd", tesseract::OEM_TESSERACT_ONLY);
      engine_.osd_failed = !engine_.osd;
      if (engine_.osd) engine_.osd->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    }
    if (!engine_.osd) return 0;
    engine_.osd->SetImage(pix);
    engine_.osd->SetSourceResolution(kSourceDpi);
    int degrees = 0;
    float confidence = 0, script_confidence = 0;
    const char* script = nullptr;
    const bool found = engine_.osd->DetectOrientationScript(&degrees, &confidence, &script, &script_confidence);
    engine_.osd->Clear();
    if (!found || confidence < kMinOrientationConfidence) return 0;
    // `degrees` is how far the page is turned clockwise (a page turned by a quarter to the right says
    // 90); the rest of the full turn stands it up.
    return (4 - ((degrees / 90) % 4 + 4) % 4) % 4;
  }

 private:
  Pass read(tesseract::TessBaseAPI& api, Pix* page, const LineCrop& crop, Reading& out) {
    return recognise(api, crop.pix, crop.dx, crop.dy, kLineMode, pixGetWidth(page), pixGetHeight(page),
                     first_language_, &monitor_, cancel_, out);
  }

  tesseract::TessBaseAPI* first_only() {
    if (!engine_.first_only && !engine_.first_only_failed) {
      engine_.first_only = init_engine(tessdata_, first_language_, kEngineMode);
      engine_.first_only_failed = !engine_.first_only;
    }
    return engine_.first_only.get();
  }

  void count_reread(std::size_t& count) {
    std::lock_guard<std::mutex> l(mu_);
    ++count;
  }

  // A line that holds words read in the first language (Chinese) may still begin or end with a run of
  // its characters that the combined reading took for English letters ("…普通的 for MERTEN," for
  // "…普通的 for 循环更简洁，"): such a run is read again with the first language alone over its box,
  // the reading with the higher confidence is kept, and the line's text is made again from its words.
  vesko::Result<bool> reread_edges(Pix* pix, OcrLine& line, std::vector<WordNote>& notes) {
    bool first_cjk = false;
    for (std::size_t i = 0; i < line.words.size(); ++i)
      if (notes[i].first_language && holds_cjk(line.words[i].text)) first_cjk = true;
    if (!first_cjk) return false;
    const auto foreign = [&](std::size_t i) {
      return !notes[i].first_language && notes[i].confidence < kForeignLineConfidence;
    };
    const std::size_t n = line.words.size();
    std::size_t head = 0;
    while (head < n && foreign(head)) ++head;
    std::size_t tail = n;
    while (tail > head && foreign(tail - 1)) --tail;
    bool changed = false;
    // The end first, so the start's indices stay put.
    for (const auto& [from, to] : {std::pair{tail, n}, std::pair{std::size_t{0}, head}}) {
      if (from >= to) continue;
      float left = std::numeric_limits<float>::max(), top = left, right = -left, bottom = -left;
      double confidence = 0;
      for (std::size_t i = from; i < to; ++i) {
        const OcrWord& w = line.words[i];
        left = std::min(left, w.x);
        top = std::min(top, w.y);
        right = std::max(right, w.x + w.w);
        bottom = std::max(bottom, w.y + w.h);
        confidence += notes[i].confidence;
      }
      if (!(right > left && bottom > top)) continue;
      // The run's own height can be a single letter's; the whole line's top and bottom keep the
      // characters whole.
      const LineBox box{static_cast<int>(std::floor(left)), static_cast<int>(std::floor(std::min(top, line.y))),
                        static_cast<int>(std::ceil(right)),
                        static_cast<int>(std::ceil(std::max(bottom, line.y + line.h)))};
      LineCrop crop;
      if (!crop_line(pix, box, crop)) continue;
      tesseract::TessBaseAPI* first = first_only();
      if (!first) return false;
      Reading again;
      switch (read(*first, pix, crop, again)) {
        case Pass::read: break;
        case Pass::cancelled: return vesko::fail(kCancelledError);
        case Pass::failed: continue;
      }
      if (again.words == 0 || again.mean_confidence() <= confidence / static_cast<double>(to - from)) continue;
      std::vector<OcrWord> words;
      std::vector<WordNote> word_notes;
      for (std::size_t i = 0; i < again.lines.size(); ++i) {
        for (auto& w : again.lines[i].words) words.push_back(std::move(w));
        for (auto& note : again.notes[i]) word_notes.push_back(note);
      }
      line.words.erase(line.words.begin() + static_cast<std::ptrdiff_t>(from),
                       line.words.begin() + static_cast<std::ptrdiff_t>(to));
      line.words.insert(line.words.begin() + static_cast<std::ptrdiff_t>(from), words.begin(), words.end());
      notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(from), notes.begin() + static_cast<std::ptrdiff_t>(to));
      notes.insert(notes.begin() + static_cast<std::ptrdiff_t>(from), word_notes.begin(), word_notes.end());
      changed = true;
      count_reread(reread_.ends);
    }
    if (changed) {
      line.text = joined_words(line);
      fold_line_box(line);
    }
    return changed;
  }

  OcrService::Engine& engine_;
  const std::string& tessdata_;
  OcrService::Cancel& cancel_;
  OcrService::Rereads& reread_;
  std::mutex& mu_;
  bool second_readings_;
  tesseract::ETEXT_DESC monitor_;
  std::string first_language_;
  bool several_languages_ = false;
};

// A reading is junk when it holds too few letters for the ink on the page, or its words were read at a
// mean confidence below a floor: the page is turned, or its layout defeated the line reading.
bool junk(const Reading& r, std::size_t blobs) {
  if (blobs < kMinBlobsForText) return false;  // next to nothing to read
  if (r.words == 0) return true;
  return static_cast<double>(r.letters()) < kMinLettersPerBlob * static_cast<double>(blobs) ||
         r.mean_confidence() < kJunkConfidence;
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

  Cancel cancel(opts_.cancelled);
  auto picked = pick_ocr_engine(lang, cancel);
  if (!picked) return picked.error_value();
  Lease& lease = *picked;

  // One thread per call: Tesseract's own parallel loops gain nothing on a page (measured) and would
  // compete with other calls and the interface for the cores.
  omp_set_max_active_levels(0);

  PageReader reader(*lease.get(), tessdata_, cancel, opts_.second_readings, reread_, mu_);
  // The records describe the upright, straightened picture: a page turned by a quarter comes back with
  // its width and height swapped, and every box is in that picture.
  const auto upright = [](Pix* pix, int quarters, PixHolder& out) {
    if (quarters) {
      Pix* t = turned_clockwise(pix, quarters);
      if (!t) return false;
      out.reset(t);
      pix = out.pix;
    }
    float degrees = 0;
    if (Pix* level = straightened(pix, &degrees)) out.reset(level);
    else if (!quarters) out.reset(pixClone(pix));
    return true;
  };
  PixHolder page;
  if (!upright(img.pix, 0, page)) return fail("image decode failed: the picture could not be converted");
  std::vector<LineBox> boxes = reader.layout(page.pix);
  bool orientation_checked = false;
  if (lines_stand_on_end(boxes)) {
    orientation_checked = true;
    if (const int q = reader.quarters_to_upright(page.pix)) {
      PixHolder turned;
      if (upright(page.pix, q, turned)) {
        std::swap(page.pix, turned.pix);
        boxes = reader.layout(page.pix);
      }
    }
  }
  auto first = reader.by_lines(page.pix, boxes);
  if (!first) return first.error_value();
  Reading best = std::move(*first);
  PixHolder* best_pix = &page;

  // A junk reading is read again: turned upright when the orientation check finds it turned, then in
  // the whole-page mode; the better reading is kept. Pages read well never pay for these passes.
  PixHolder turned;
  const std::size_t blobs = ink_blobs(page.pix);
  if (junk(best, blobs) && !orientation_checked) {
    if (cancel()) return fail(kCancelledError);
    if (const int q = reader.quarters_to_upright(page.pix); q && upright(page.pix, q, turned)) {
      auto again = reader.by_lines(turned.pix, reader.layout(turned.pix));
      if (!again) return again.error_value();
      if (again->worth() > best.worth()) {
        best = std::move(*again);
        best_pix = &turned;
      }
    }
  }
  if (junk(best, blobs)) {
    if (cancel()) return fail(kCancelledError);
    auto whole = reader.whole_page(best_pix->pix);
    if (!whole) return whole.error_value();
    if (whole->worth() > best.worth()) best = std::move(*whole);
  }

  OcrResult result;
  result.lang = lease.tag();
  result.width = static_cast<std::uint32_t>(pixGetWidth(best_pix->pix));
  result.height = static_cast<std::uint32_t>(pixGetHeight(best_pix->pix));
  result.lines = std::move(best.lines);
  return result;
}

}  // namespace norvane::reader
