#include "reader/commands.h"

namespace norvane::reader {

void register_reader_commands(Dispatcher& d, OcrService& ocr) {
  d.add_async(
      "ocr_image",
      [&ocr](const Args& a) -> ordered_json {
        const std::string png = a.str("pngBase64");
        const std::optional<std::string> lang = a.opt_str("lang");
        Outcome<OcrResult> out;
        try {
          out = ocr.ocr_png_base64(png, lang);
        } catch (const std::exception& e) {
          throw CommandError(std::string("OCR task failed: ") + e.what());
        } catch (...) {
          throw CommandError("OCR task failed: the recognition ended abnormally");
        }
        if (!out.value) throw CommandError(out.error);
        return to_json(*out.value);
      },
      kOcrConcurrency);
}

}  // namespace norvane::reader
