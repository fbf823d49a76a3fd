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
#include <stdexcept>

#include "common/json.h"
#include "common/utf8.h"

#ifndef NORVANE_TESSDATA_DIR
#define NORVANE_TESSDATA_DIR "/usr/share/tesseract-ocr/5/tessdata"
#endif

namespace norvane::reader {

const char* const kNoEngineError = "Windows OCR 不可用（可能没装中文 OCR 语言包）：";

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

std::string describe_symbol(unsigned char c) {
  char buf[16];
  if (c >= 0x21 && c <= 0x7e) std::snprintf(buf, sizeof buf, "'%c'", c);
  else std::snprintf(buf, sizeof buf, "byte 0x%02x", c);
  return buf;
}

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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

// "zh_CN.UTF-8@euro" -> "zh-CN"; nothing for C, POSIX and empty values.
std::optional<std::string> locale_tag(const char* value) {
  if (!value) return std::nullopt;
  std::string v(value);
  const auto cut = v.find_first_of(".@");
  if (cut != std::string::npos) v.resize(cut);
  if (v.empty() || v == "C" || v == "POSIX") return std::nullopt;
  std::replace(v.begin(), v.end(), '_', '-');
  return v;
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
// Base64

std::optional<std::string> decode_base64(std::string_view text, std::string& out) {
  out.clear();
  const std::size_t n = text.size();
  std::size_t pad = 0;
  while (pad < n && pad < 3 && text[n - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i + pad < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (b64_value(c) < 0) return "invalid symbol " + describe_symbol(c) + " at offset " + std::to_string(i);
  }
  if (n % 4 != 0)
    return "invalid length " + std::to_string(n) + ": canonical Base64 comes in groups of 4 symbols";
  if (pad > 2) return "invalid padding: at most two \"=\" end the text";
  if (pad > 0) {
    const std::size_t last = n - pad - 1;
    const int v = b64_value(static_cast<unsigned char>(text[last]));
    const int stray = pad == 2 ? (v & 0x0f) : (v & 0x03);
    if (stray != 0)
      return "invalid last symbol " + describe_symbol(static_cast<unsigned char>(text[last])) + " at offset " +
             std::to_string(last) + ": it carries bits that no byte uses";
  }
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    int v[4];
    std::size_t have = 4;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        have = static_cast<std::size_t>(k);
        break;
      }
      v[k] = b64_value(static_cast<unsigned char>(c));
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                               (have > 2 ? static_cast<std::uint32_t>(v[2]) << 6 : 0u) |
                               (have > 3 ? static_cast<std::uint32_t>(v[3]) : 0u);
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (have > 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (have > 3) out.push_back(static_cast<char>(bits & 0xff));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// Languages

std::optional<std::string> tesseract_languages(std::string_view tag_in) {
  std::string tag = lower(std::string(tag_in));
  std::replace(tag.begin(), tag.end(), '_', '-');
  const auto parts = split(tag, '-');
  const std::string& primary = parts.front();
  if (primary.size() < 2 || primary.size() > 3) return std::nullopt;
  for (char c : primary)
    if (c < 'a' || c > 'z') return std::nullopt;
  if (primary == "zh") {
    for (std::size_t i = 1; i < parts.size(); ++i)
      if (parts[i] == "hant" || parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo") return "chi_tra+eng";
    return "chi_sim+eng";
  }
  static const std::pair<const char*, const char*> kTable[] = {
      {"en", "eng"}, {"ja", "jpn"}, {"ko", "kor"}, {"de", "deu"}, {"fr", "fra"},
      {"es", "spa"}, {"it", "ita"}, {"pt", "por"}, {"ru", "rus"},
  };
  for (const auto& [bcp, data] : kTable)
    if (primary == bcp) return std::string(data);
  return std::nullopt;
}

std::vector<std::string> profile_languages() {
  std::vector<std::string> out;
  auto add = [&](std::optional<std::string> t) {
    if (t && std::find(out.begin(), out.end(), *t) == out.end()) out.push_back(*t);
  };
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  const auto main_tag = locale_tag(locale);
  // As gettext does, LANGUAGE counts only when the locale itself is not C.
  if (main_tag) {
    if (const char* list = std::getenv("LANGUAGE"))
      for (const auto& item : split(list, ':')) add(locale_tag(item.c_str()));
  }
  add(main_tag);
  return out;
}

std::vector<std::string> language_candidates(const std::optional<std::string>& lang,
                                             const std::vector<std::string>& profile) {
  std::vector<std::string> out;
  if (lang) {
    std::string t = vesko::utf8::trim(*lang);
    if (!t.empty()) out.push_back(std::move(t));
  }
  out.push_back("zh-Hans");
  out.push_back("en-US");
  out.insert(out.end(), profile.begin(), profile.end());
  return out;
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

std::unique_ptr<OcrService::Engine> OcrService::acquire(const std::string& data) {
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
      if (opts_.cancelled && opts_.cancelled()) throw std::runtime_error("cancelled");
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
    return nullptr;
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

Outcome<OcrService::Lease> OcrService::pick_ocr_engine(const std::optional<std::string>& lang) {
  std::vector<std::string> tried;
  for (const auto& tag : language_candidates(lang, profile_)) {
    const auto data = tesseract_languages(tag);
    if (!data || !data_available(*data)) {
      tried.push_back(tag);
      continue;
    }
    if (auto e = acquire(*data)) {
      Lease lease(this, std::move(e));
      lease.set_tag(tag);
      return Outcome<Lease>{std::move(lease), {}};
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
  return Outcome<Lease>::fail(std::string(kNoEngineError) + "no Tesseract recognition data for " + list +
                              " in " + tessdata_ + " (install tesseract-ocr-chi-sim and tesseract-ocr-eng)");
}

// ---------------------------------------------------------------------------------------------------------
// The routine

Outcome<OcrResult> OcrService::ocr_png_base64(std::string_view png_base64, const std::optional<std::string>& lang) {
  std::string bytes;
  if (auto fault = decode_base64(png_base64, bytes)) return Outcome<OcrResult>::fail("invalid PNG base64: " + *fault);
  return ocr_image_bytes(bytes, lang);
}

namespace {

bool cancel_hook(void* self, int) {
  const auto* cancelled = static_cast<const std::function<bool()>*>(self);
  return *cancelled && (*cancelled)();
}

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

// Reads `crop` as one line. False when the recognizer fails; throws when the call is cancelled.
bool read_line(tesseract::TessBaseAPI& api, const LineCrop& crop, int page_w, int page_h,
               const std::string& first_language, tesseract::ETEXT_DESC* monitor,
               const std::function<bool()>& cancelled, LineReading& out) {
  api.SetImage(crop.pix);
  api.SetSourceResolution(kSourceDpi);
  api.SetPageSegMode(kLineMode);
  if (api.Recognize(monitor) != 0) {
    if (cancelled && cancelled()) throw std::runtime_error("cancelled");
    return false;
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) return true;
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
  return true;
}

}  // namespace

Outcome<OcrResult> OcrService::ocr_image_bytes(std::string_view bytes, const std::optional<std::string>& lang) {
  using R = Outcome<OcrResult>;
  const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
  if (bytes.empty()) return R::fail("image decode failed: there is no image data");
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0)
    return R::fail("image decode failed: the data is not a picture in a known format (PNG, JPEG, BMP, TIFF, GIF, WebP)");
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (pixels > opts_.max_pixels || w > kMaxSide || h > kMaxSide)
    return R::fail("image too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels (at most " +
                   std::to_string(opts_.max_pixels) + " pixels and " + std::to_string(kMaxSide) + " per side)");

  PixHolder img;
  if (format == IFF_PNG) {
    // libpng's own reader (rather than Leptonica's) reports damage in its result, not on standard error.
    std::string fault;
    img.reset(decode_png(bytes, fault));
    if (!img.pix) return R::fail("image decode failed: the PNG data is damaged (" + fault + ")");
  } else {
    img.reset(pixReadMem(data, bytes.size()));
    if (!img.pix) return R::fail("image decode failed: the picture data is damaged");
  }
  if (pixGetColormap(img.pix)) img.reset(pixRemoveColormap(img.pix, REMOVE_CMAP_BASED_ON_SRC));
  if (img.pix && pixGetDepth(img.pix) == 32 && pixGetSpp(img.pix) == 4)
    img.reset(pixAlphaBlendUniform(img.pix, 0xffffff00));  // transparent parts read as white paper
  if (img.pix && pixGetDepth(img.pix) != 1 && pixGetDepth(img.pix) != 8 && pixGetDepth(img.pix) != 32)
    img.reset(pixConvertTo8(img.pix, 0));
  if (!img.pix) return R::fail("image decode failed: the picture could not be converted");

  OcrResult result;
  result.width = static_cast<std::uint32_t>(pixGetWidth(img.pix));
  result.height = static_cast<std::uint32_t>(pixGetHeight(img.pix));

  auto picked = pick_ocr_engine(lang);
  if (!picked.value) return R::fail(picked.error);
  Lease& lease = *picked.value;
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
  monitor.cancel_this = &opts_.cancelled;
  const auto plus = engine.data.find('+');
  const std::string first_language = engine.data.substr(0, plus);
  const int iw = pixGetWidth(img.pix), ih = pixGetHeight(img.pix);
  for (const LineBox& b : boxes) {
    if (opts_.cancelled && opts_.cancelled()) throw std::runtime_error("cancelled");
    LineCrop crop;
    if (!crop_line(img.pix, b, crop)) continue;
    LineReading reading;
    if (!read_line(api, crop, iw, ih, first_language, &monitor, opts_.cancelled, reading))
      return R::fail("text recognition failed on the line at " + std::to_string(b.left) + ", " +
                     std::to_string(b.top));
    if (plus != std::string::npos && reading.words > 0 && !reading.first_language_used &&
        reading.mean_confidence < kForeignLineConfidence) {
      if (!engine.first_only && !engine.first_only_failed) {
        engine.first_only = init_engine(tessdata_, first_language);
        engine.first_only_failed = !engine.first_only;
      }
      LineReading again;
      if (engine.first_only &&
          read_line(*engine.first_only, crop, iw, ih, first_language, &monitor, opts_.cancelled, again) &&
          again.mean_confidence > reading.mean_confidence) {
        reading = std::move(again);
        std::lock_guard<std::mutex> l(mu_);
        ++reread_;
      }
    }
    for (auto& line : reading.lines) result.lines.push_back(std::move(line));
  }
  return Outcome<OcrResult>{std::move(result), {}};
}

}  // namespace norvane::reader
