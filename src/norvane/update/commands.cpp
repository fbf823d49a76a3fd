#include "update/commands.h"

namespace norvane::update {

nlohmann::json progress_payload(const Progress& p) {
  nlohmann::json j = nlohmann::json::object();
  j["downloaded"] = p.downloaded;
  j["percent"] = p.percent;
  j["total"] = p.total ? nlohmann::json(*p.total) : nlohmann::json(nullptr);
  return j;
}

void register_update_commands(Dispatcher& d, Updater& updater) {
  transfer_global_init();
  // One call of each at a time: a download holds its worker until it ends, and the other commands keep
  // theirs.
  constexpr std::size_t kOneAtATime = 1;
  d.add_async(
      "check_update",
      [&updater](const Args&) -> ordered_json {
        auto offer = updater.check();
        if (!offer) throw CommandError(offer.error());
        if (!*offer) return nullptr;
        // Built in sorted key order, like every map the native side answers.
        ordered_json j = ordered_json::object();
        j["currentVersion"] = (*offer)->current_version;
        j["notes"] = (*offer)->notes.value_or("");
        j["version"] = (*offer)->version;
        return j;
      },
      kOneAtATime);
  d.add_async(
      "download_update",
      [&updater](const Args&) -> ordered_json {
        auto got = updater.download();
        if (!got) throw CommandError(got.error());
        ordered_json j = ordered_json::object();  // sorted key order
        j["available"] = got->has_value();
        if (*got) {
          j["bytes"] = (*got)->bytes;
          j["version"] = (*got)->version;
        }
        return j;
      },
      kOneAtATime);
  d.add_async(
      "install_update",
      [&updater](const Args&) -> ordered_json {
        auto done = updater.install();
        if (!done) throw CommandError(done.error());
        return *done;
      },
      kOneAtATime);
}

}  // namespace norvane::update
