// norvane: the desktop program. This is where its start-up is assembled: the argument scan, the
// dispatcher and its commands, the set-up step (setup.h) and the shell, then the event loop.
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/paths.h"
#include "core/dispatcher.h"
#include "core/startup.h"
#include "explain/handoff.h"
#include "explain/service.h"
#include "rag/commands.h"
#include "reader/commands.h"
#include "shell/shell.h"
#include "setup.h"
#include "store/commands.h"
#include "store/db.h"
#include "update/commands.h"

extern "C" GResource* norvane_web_get_resource(void);
extern "C" void norvane_web_register_resource(void);

namespace {

int run_app(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const norvane::ScanResult scan = norvane::scan_args(args);
  if (scan.service) norvane::set_service_mode(true);
  if (scan.term) norvane::set_startup_term(scan.term);

  norvane_web_register_resource();

  static norvane::store::DbState db;
  // The page's first read of the entries starts now, while GTK, the web process and the page start.
  if (const auto dir = vesko::paths::app_data_dir()) db.read_ahead_from(*dir + "/vesko.db");
  // Page images are recognised one per core (bounded by memory); the workers leave room for the rest.
  const std::size_t ocr_jobs = norvane::reader::ocr_concurrency();
  norvane::Dispatcher dispatcher(nullptr, std::max<std::size_t>(4, ocr_jobs + 2));
  norvane::store::register_store_commands(dispatcher, db);
  norvane::explain::register_explain_commands(dispatcher);
  norvane::reader::OcrService::Options ocr_opts;
  ocr_opts.max_engines = ocr_jobs;
  ocr_opts.cancelled = [&dispatcher] { return dispatcher.stopping(); };
  norvane::reader::OcrService ocr(std::move(ocr_opts));
  norvane::reader::register_reader_commands(dispatcher, ocr, ocr_jobs);
  norvane::rag::register_rag_commands(dispatcher);

  norvane::ShellOptions opts;
  opts.service = scan.service;
  opts.automation = scan.automation;
  const char* console = std::getenv("NORVANE_PAGE_CONSOLE");
  opts.page_console = console && std::strcmp(console, "1") == 0;
  opts.dispatcher = &dispatcher;
  opts.setup = [&](norvane::AppHandle& app) { return norvane::app_setup(app, db, norvane::explain::explain_start); };
  // The entries read ahead are lent to the page as soon as it starts, so it fetches and parses them while
  // its modules load; its own query of them is answered from them while they are current.
  opts.lend_read_ahead = [](std::function<void(std::optional<norvane::LentRead>)> done) {
    db.lend_read_ahead([done = std::move(done)](std::optional<std::vector<std::string>> runs) {
      if (!runs) done(std::nullopt);
      else done(norvane::LentRead{norvane::store::ReadAhead::kSql, std::move(*runs)});
    });
  };
  opts.claim_lent_read = [](const std::string& sql, const nlohmann::json& params) {
    return db.claim_lent_read(sql, params);
  };

  norvane::Shell shell(std::move(opts));

  // Updates: progress goes to the page through the shell; installing removes this instance's handshake
  // file before the process ends, and the new instance starts in the same mode.
  norvane::update::LinuxInstaller::Options install_opts;
  install_opts.restart_args = [] {
    return norvane::service_mode() ? std::vector<std::string>{"--service"} : std::vector<std::string>{};
  };
  install_opts.before_exit = norvane::explain::remove_handshake;
  norvane::update::LinuxInstaller installer(std::move(install_opts));
  norvane::update::Updater updater(
      norvane::update::builtin_config(), installer,
      [&shell](const norvane::update::Progress& p) {
        shell.emit(norvane::update::kProgressEvent, norvane::update::progress_payload(p));
      },
      [&dispatcher] { return dispatcher.stopping(); });
  norvane::update::register_update_commands(dispatcher, updater);
  // The workers stop (running calls asked to end, answers no longer delivered) before the shell and the
  // services they use go away.
  struct StopWorkers {
    norvane::Dispatcher& d;
    ~StopWorkers() { d.shutdown(); }
  } stop_workers{dispatcher};
  return shell.run();
}

}  // namespace

int main(int argc, char** argv) {
  vesko::process_hygiene();
  norvane::sqlite::configure_library();
  try {
    return run_app(argc, argv);
  } catch (const std::exception& e) {
    vesko::log_error(std::string("fatal: ") + e.what());
    return 101;
  }
}
