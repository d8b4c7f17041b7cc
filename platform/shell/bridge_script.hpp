#pragma once
// The scripts that carry the bridge between the page and the process.
//
// Two scripts go into the application's own top-level page, and into nothing else (no frame,
// no page of another origin):
// - the page script, in the page's own script world, defines the frozen global object
//   window[<global>] with
//     invoke(command, args) -> Promise: resolves with the command's JSON result, rejects with
//                              its error string;
//     listen(event, callback) -> function that removes the listener; callback({event, payload});
//     open({directory, multiple, title, filters}) -> Promise of a path, a list of paths
//                              (multiple), or null when the user cancels.
// - the keeper script, in a script world of its own that no page script can enter, holds the
//   window's bridge key and the only way to the process's message handler, which exists in
//   that world alone. The two talk over a private message channel whose far end the keeper
//   hands to the page script when the document starts.
// A frame of the page's own origin that the page makes (empty, srcdoc, or sandboxed with its
// origin kept) reaches window[<global>] through its parent, and its calls run in the page's
// functions, so neither script can tell them from the page's own. Such a frame runs only the
// origin's own script files: it inherits the page's policy, which refuses inline script.
//
// Thread-safety: pure functions.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::shell {

/// The page script, defining window[global_name].
std::string page_script(std::string_view global_name);

/// The keeper script: posts each call, with `key`, to the message handler `handler_name`, for
/// pages of `origin` only ("zorv://localhost"), and hands the page the reply envelope that the
/// process sends as a rejection marked with kReplyTag (bridge.hpp).
std::string keeper_script(std::string_view handler_name, std::string_view key,
                          std::string_view origin);

/// The script, run in the keeper's world, that delivers `event` with `payload` to the page's
/// listeners.
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace platform::shell
