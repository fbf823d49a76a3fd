// Long messages the page posts as request bodies instead of script messages.
//
// A message of the command channel at least kUploadAt UTF-16 units long is not posted whole: posting it
// keeps the page busy while the engine copies it, and crosses about as slowly again. The channel script
// asks for an upload with a short message ({t: "upload", parts}) and gets a ticket; workers of its own
// encode the parts of the message (consecutive slices of its text, never cut inside a surrogate pair) and
// post each as the body of a request to norvane://localhost/ + kUploadPath + ticket/index; then a short
// message ({t: "uploaded", ticket}) hands the upload over, and the program reads the parts one after
// another as it reads a message posted whole (read_message). A batch's JSON text is its first part, and
// is parsed as soon as that part is kept, while the others are still on their way (HeadAhead). Rules:
// - a ticket is issued over the channel, for the parts named then, and is handed over once; only the
//   application's own page in its view may post a part, each part once;
// - an upload holds at most kMaxUploadBytes, and at most kMaxUploads wait at once (a new one drops the
//   oldest); reloading the page drops them all;
// - only a command (an "invoke" message) travels this way.
// Main thread only (the parse ahead runs on a thread of its own); needs no page, so that it can be tested
// without one.
#pragma once
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/channel.h"
#include "shell/head_ahead.h"

namespace norvane {

// Where the page posts the parts of a long message; answered ahead of the page files.
#define NORVANE_UPLOAD_PATH "/__channel/message/"
constexpr const char* kUploadPath = NORVANE_UPLOAD_PATH;
// The header in which a part's request tells its body's length in bytes, so that the body is read into
// memory of that size at once; a hint only (the body read is what counts).
#define NORVANE_UPLOAD_BYTES_HEADER "X-Upload-Bytes"
constexpr const char* kUploadBytesHeader = NORVANE_UPLOAD_BYTES_HEADER;
// Messages at least this long (UTF-16 units) cross as an upload, in parts of at least NORVANE_UPLOAD_PART
// units, at most kMaxUploadParts of them (and no more than the processor has cores). The script's copies
// are spelled from these.
#define NORVANE_UPLOAD_AT (1 << 20)
#define NORVANE_UPLOAD_PART (1 << 19)
#define NORVANE_UPLOAD_PARTS 6
constexpr std::size_t kUploadAt = NORVANE_UPLOAD_AT;
constexpr std::size_t kMaxUploadParts = NORVANE_UPLOAD_PARTS;
// Uploads waiting at once, and the bytes one may hold (all its parts).
constexpr std::size_t kMaxUploads = 4;
constexpr std::size_t kMaxUploadBytes = std::size_t(1) << 30;

// The length a part's kUploadBytesHeader tells (decimal digits only), or 0 when it tells none.
std::size_t upload_bytes_hint(const char* header);
// The ticket and part index a path below kUploadPath names ("<32 hex digits>/<index>"), or nothing.
std::optional<std::pair<std::string, std::size_t>> upload_part_of(std::string_view rest);

// An upload handed over: its parts in order and, when its first part's JSON text was parsed ahead, what
// that parse gave (read_message_parsed).
struct TakenUpload {
  std::vector<std::string> parts;
  bool parsed = false;
  std::optional<nlohmann::json> head;
};

class Uploads {
 public:
  // `max_bytes`: what one upload may hold (kMaxUploadBytes but in tests).
  explicit Uploads(std::size_t max_bytes = kMaxUploadBytes) : max_bytes_(max_bytes) {}

  // A new upload of `parts` parts (1 to kMaxUploadParts): its ticket.
  vesko::Result<std::string> open(std::size_t parts);
  // Whether part `index` of `ticket` is still to come.
  bool awaits(const std::string& ticket, std::size_t index) const;
  // Keeps `body` as part `index` of `ticket`; a first part that holds a NUL is parsed ahead.
  vesko::Result<void> put(const std::string& ticket, std::size_t index, std::string body);
  // The parts of `ticket` in order (waiting for a parse ahead to finish); the upload is gone afterwards,
  // whether or not it was complete.
  vesko::Result<TakenUpload> take(const std::string& ticket);
  void clear() { held_.clear(); }
  std::size_t size() const { return held_.size(); }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  struct Upload {
    std::vector<std::optional<std::string>> parts;  // the first stays empty while `ahead` holds it
    std::shared_ptr<HeadAhead> ahead;
    std::size_t bytes = 0;
  };
  std::size_t max_bytes_;
  OneTimeHeld<Upload> held_{kMaxUploads};
};

}  // namespace norvane
