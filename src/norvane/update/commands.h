// Updates: the page commands `check_update`, `download_update` and `install_update` (on the worker pool)
// and the event `update-progress`.
//
//   check_update     null, or {currentVersion, notes, version} when a newer version is offered
//   download_update  {available: false}, or {available: true, bytes, version}; one `update-progress`
//                    {downloaded, percent, total} per received chunk
//   install_update   true once an install was started (normally the process ends first), false when
//                    there was nothing to install
//
// Every call checks the manifest afresh; only a newer version (semantic-version order) is offered. The
// package is held in memory, verified against the built-in minisign key before anything is kept, parked
// in the one slot until `install_update` takes it, and never written to disk before it has been verified.
// Transfers are https only, limited in size (manifest 1 MiB, package 512 MiB) and time (10 s to connect,
// 30 s without data). Failures answer a plain error text; a failed download keeps what was parked before.
// The slot's lock is held only to store or take the pair, never across a download, an emit or the install.
#pragma once
#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "update/updater.h"

namespace norvane::update {

constexpr const char* kProgressEvent = "update-progress";

// The `update-progress` payload (keys in sorted order; `total` null when unknown).
nlohmann::json progress_payload(const Progress& p);

// Registers the three commands on `d`, backed by `updater` (which must outlive the dispatcher's workers).
void register_update_commands(Dispatcher& d, Updater& updater);

}  // namespace norvane::update
