/*
 * Binds four page commands to the bridge and link functions: a handler calls one of them with the
 * shared host and turns a failed result into a CommandError with the same text.
 */
#include "rag/commands.h"

#include <memory>

#include "rag/links.h"
#include "rag/stowra.h"

namespace norvane::rag {

void register_rag_commands(Dispatcher& d, Host host) {
  // Each lambda holds a share of this one immutable Host, which therefore outlives this call.
  auto h = std::make_shared<const Host>(std::move(host));
  d.add("rag_probe", [h](const Args&) { return to_json(probe_stowra(*h)); });
  d.add("rag_export_article", [h](const Args& a) {
    const std::string markdown = a.str("markdown");
    const std::string hint = a.str("filenameHint");
    auto reply = export_article(*h, markdown, hint);
    if (!reply) throw CommandError(reply.error());
    return ordered_json(*reply);
  });
  d.add("rag_open", [h](const Args&) {
    if (auto started = open_stowra(*h); !started) throw CommandError(started.error());
    return ordered_json(nullptr);
  });
  d.add("open_url", [h](const Args& a) {
    if (auto opened = open_url(*h, a.str("url")); !opened) throw CommandError(opened.error());
    return ordered_json(nullptr);
  });
}

}  // namespace norvane::rag
