// The page commands of the Stowra bridge and the link opener: `rag_probe`, `rag_export_article`,
// `rag_open` and `open_url`, all synchronous (they run on the main thread and hold it until they return).
#pragma once
#include "core/dispatcher.h"
#include "rag/host.h"

namespace norvane::rag {

void register_rag_commands(Dispatcher& d, Host host = system_host());

}  // namespace norvane::rag
