#pragma once

#include <string>

namespace mev {

/// The kind of a transfer.
enum class Action { download, upload };

/// The text a "progress" event carries for the kind: "download" or "upload".
inline std::string actionName(Action action) {
  return action == Action::download ? "download" : "upload";
}

}  // namespace mev
