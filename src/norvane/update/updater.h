// The updater: checks the manifest, downloads and verifies the package, parks it, and installs it.
#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "update/config.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/transfer.h"

namespace norvane::update {

// What a successful check gives when a newer version is offered.
struct Offer {
  std::string version;          // the offered version
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  Release release;              // the manifest entry: download address, signature and the rest
};

struct Downloaded {
  std::string version;
  std::uint64_t bytes = 0;
};

class Updater {
 public:
  // Sends `update-progress` with its payload; failures are the emitter's own business.
  using Emit = std::function<void(const Progress&)>;

  Updater(UpdaterConfig config, Installer& installer, Emit emit = nullptr, std::function<bool()> cancelled = nullptr);

  // The manifest, checked afresh: an offer, nothing when no newer version exists, or an error text.
  vesko::Result<std::optional<Offer>> check();
  // Checks, downloads with progress, verifies and parks the package. Nothing when no newer version exists
  // (the parked package stays); a failure keeps whatever was parked before.
  vesko::Result<std::optional<Downloaded>> download();
  // Installs the parked package, or with nothing parked checks, downloads without progress, verifies and
  // installs. False when there was nothing to install. The parked package is released either way.
  vesko::Result<bool> install();

  // Whether a package is parked (tests).
  bool has_parked() const;

 private:
  vesko::Result<std::string> fetch_package(const Offer& offer, bool with_progress);

  UpdaterConfig config_;
  Installer& installer_;
  Emit emit_;
  std::function<bool()> cancelled_;

  struct Parked {
    Offer offer;
    std::string package;
  };
  mutable std::mutex slot_mu_;     // held only to store or take the pair
  std::optional<Parked> pending_;  // pending_update
};

}  // namespace norvane::update
