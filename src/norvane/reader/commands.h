// The reader's page commands: `ocr_image` (text recognition of a page image, on the worker pool).
#pragma once
#include "core/dispatcher.h"
#include "reader/ocr.h"

namespace norvane::reader {

// Calls of `ocr_image` that may run at once: one initialised engine each, reused across calls.
constexpr std::size_t kOcrConcurrency = 2;

// Registers `ocr_image` on `d`, backed by `ocr` (which must outlive the dispatcher's workers).
void register_reader_commands(Dispatcher& d, OcrService& ocr);

}  // namespace norvane::reader
