// The set-up step of norvane's start-up, run once on the main thread when the event loop is ready: the
// application-data folder, the dictionary (schema and migrations), the ready line, the local service,
// the hidden window in headless mode and the page's connection in DbState (whose entries read ahead,
// store/read_ahead.h, are dropped when there is no page to take them).
#pragma once
#include <functional>
#include <string>

#include "common/result.h"
#include "core/app.h"
#include "store/db.h"

namespace norvane {

// Starts the local service for the dictionary at `db_path` (explain::explain_start in the program; tests
// pass their own). It reports its own failures, which never fail the start.
using ServiceStart =
    std::function<void(AppHandle& app, const std::string& db_path, const std::string& version, bool headless)>;

// The set-up step. A failure (the folder, the database) ends the start with its text.
vesko::Status app_setup(AppHandle& app, store::DbState& state, const ServiceStart& start_service);

}  // namespace norvane
