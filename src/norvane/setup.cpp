#include "setup.h"

#include "common/log.h"
#include "common/paths.h"
#include "core/startup.h"

namespace norvane {

vesko::Status app_setup(AppHandle& app, store::DbState& state, const ServiceStart& start_service) {
  const auto dir = vesko::paths::app_data_dir();
  if (!dir) return vesko::fail("app_data_dir: " + dir.error());
  if (auto made = vesko::paths::make_dirs(*dir, 0700); !made) return made;
  const std::string path = *dir + "/vesko.db";
  auto conn = store::open_dictionary(path);
  if (!conn) return conn.error_value();
  vesko::log_info("sqlite ready: " + path);
  const bool headless = service_mode();
  if (start_service) start_service(app, path, BuiltinConfig::version(), headless);
  if (headless) app.hide_window();
  state.attach(std::move(*conn), path);
  // The entries read ahead since the start are for a page; without one nothing would ever take them.
  if (!app.has_webview()) state.drop_read_ahead();
  return vesko::ok();
}

}  // namespace norvane
