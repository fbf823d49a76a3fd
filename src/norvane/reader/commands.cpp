#include "reader/commands.h"

namespace norvane::reader {

void register_reader_commands(Dispatcher& d, OcrService& ocr, std::size_t concurrency) {
  d.add_async(
      "ocr_image",
      [&ocr](const Args& a) -> vesko::Result<ordered_json> {
        const std::string png = a.str("pngBase64");
        const std::optional<std::string> lang = a.opt_str("lang");
        // Tesseract and Leptonica may throw (out of memory): that ends this call, at the command's
        // boundary, with a text that says it was the recognition.
        try {
          auto out = ocr.ocr_png_base64(png, lang);
          if (!out) return out.error_value();
          return to_json(*out);
        } catch (const std::exception& e) {
          return vesko::fail(std::string("OCR task failed: ") + e.what());
        } catch (...) {
          return vesko::fail("OCR task failed: the recognition ended abnormally");
        }
      },
      concurrency);
}

}  // namespace norvane::reader
