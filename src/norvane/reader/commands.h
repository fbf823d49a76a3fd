// The reader's page commands: `ocr_image` (text recognition of a page image, on the worker pool).
#pragma once
#include "core/dispatcher.h"
#include "reader/ocr.h"
#include "reader/pool_size.h"

namespace norvane::reader {

// Registers `ocr_image` on `d`, backed by `ocr` (which must outlive the dispatcher's workers); at most
// `concurrency` calls run at once, one initialised engine each (the pool's size), reused across calls.
void register_reader_commands(Dispatcher& d, OcrService& ocr, std::size_t concurrency);

}  // namespace norvane::reader
