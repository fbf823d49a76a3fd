// Text recognition of page images with Tesseract: the records the page receives (OcrResult, OcrLine,
// OcrWord), a bounded pool of initialised engines reused across calls, and the blocking routine that ties
// them up with the strict Base64 decoding of the image (reader/base64.h) and the choice of recognition
// data by language tag (reader/languages.h).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "reader/base64.h"
#include "reader/languages.h"

namespace tesseract {
class TessBaseAPI;
}

namespace norvane::reader {

struct OcrWord {
  std::string text;
  float x = 0, y = 0, w = 0, h = 0;
};

struct OcrLine {
  std::string text;
  float x = 0, y = 0, w = 0, h = 0;
  std::vector<OcrWord> words;
};

struct OcrResult {
  std::string lang;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<OcrLine> lines;
};

// JSON in the records' declared field order; non-finite coordinates become null.
nlohmann::ordered_json to_json(const OcrWord& w);
nlohmann::ordered_json to_json(const OcrLine& l);
nlohmann::ordered_json to_json(const OcrResult& r);

// Sets the line's box from its words' boxes: the smallest left and top edge, the largest right and bottom
// edge; NaN coordinates are ignored; 0, 0, 0, 0 when no word has a usable left edge.
void fold_line_box(OcrLine& line);

// The start of the error text when no engine can be made; the page recognises it.
extern const char* const kNoEngineError;
// The error of a call that ended because the caller's `cancelled` said so.
extern const char* const kCancelledError;

class OcrService {
 public:
  struct Options {
    std::string tessdata;                 // empty: $TESSDATA_PREFIX, else the system's folder
    std::size_t max_engines = 2;          // initialised engines kept, busy and idle together
    std::uint64_t max_pixels = 40000000;  // larger images are refused before they are decoded
    std::optional<std::vector<std::string>> profile;  // the user's languages; default: from the locale
    // Polled during recognition; once it says true, the call ends with kCancelledError (it is not asked
    // again within that call).
    std::function<bool()> cancelled;
    // The second readings of a line with the first language alone (see lines_read_again() and
    // line_ends_read_again()); off only to measure what they mend.
    bool second_readings = true;
  };

  explicit OcrService(Options opts);
  OcrService() : OcrService(Options{}) {}
  ~OcrService();
  OcrService(const OcrService&) = delete;
  OcrService& operator=(const OcrService&) = delete;

  // The blocking routine behind `ocr_image`: decodes, picks an engine, recognises, answers the records.
  // Safe to call from several threads at once; each running call holds an engine of its own.
  vesko::Result<OcrResult> ocr_png_base64(std::string_view png_base64, const std::optional<std::string>& lang);
  // The same on bytes already decoded (the benchmark and the tests).
  vesko::Result<OcrResult> ocr_image_bytes(std::string_view bytes, const std::optional<std::string>& lang);

  const std::string& tessdata_dir() const { return tessdata_; }
  // Engines created so far (idle and busy); the pool bounds it.
  std::size_t engines_created() const;
  // Lines read a second time with the first language alone, and kept that way.
  std::size_t lines_read_again() const;
  // Runs of English words at the start or end of a line that holds Chinese read a second time with the
  // first language alone, and kept that way.
  std::size_t line_ends_read_again() const;

  // What the two counts above count, kept together.
  struct Rereads {
    std::size_t lines = 0, ends = 0;
  };

  struct Engine;
  // Held for the time of one call; returns its engine to the pool when it goes.
  class Lease {
   public:
    Lease(OcrService* pool, std::unique_ptr<Engine> e);
    Lease(Lease&&) noexcept;
    ~Lease();
    Engine* get() const { return engine_.get(); }
    const std::string& tag() const { return tag_; }
    void set_tag(std::string t) { tag_ = std::move(t); }

   private:
    OcrService* pool_;
    std::unique_ptr<Engine> engine_;
    std::string tag_;
  };

  // The caller's `cancelled` for one call: once it has said stop, it keeps saying so without asking again.
  class Cancel {
   public:
    explicit Cancel(const std::function<bool()>& poll) : poll_(poll) {}
    bool operator()();

   private:
    const std::function<bool()>& poll_;
    bool stopped_ = false;
  };

  // Chooses the engine for `lang` (candidates as above) and leases it, or answers the no-engine error
  // (or kCancelledError while it waits for a busy pool).
  vesko::Result<Lease> pick_ocr_engine(const std::optional<std::string>& lang);
  vesko::Result<Lease> pick_ocr_engine(const std::optional<std::string>& lang, Cancel& cancel);

 private:
  // An engine for `data`; a null one when the data cannot be loaded; kCancelledError when the call was
  // cancelled while every engine was busy.
  vesko::Result<std::unique_ptr<Engine>> acquire(const std::string& data, Cancel& cancel);
  void release(std::unique_ptr<Engine> e);
  bool data_available(const std::string& data) const;

  Options opts_;
  std::string tessdata_;
  std::vector<std::string> profile_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Engine>> idle_;
  std::size_t total_ = 0;    // engines alive (idle and leased)
  std::size_t created_ = 0;  // engines ever initialised
  Rereads reread_;           // see lines_read_again()
};

}  // namespace norvane::reader
