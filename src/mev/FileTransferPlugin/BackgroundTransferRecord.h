#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mev/FileTransferPlugin/Action.h"

namespace mev {

/// What the journal keeps of one background transfer: enough to list it, and the options of the
/// call that started it (as JSON text) to start it again after the host's restart.
///
///   {id "a", sequence 3, kind download, url "http://h/f", path "file:///C/Documents/f",
///    state running, bytes 4096, total 65536, priority 5, segments 1, options "{...}"}
///
/// Thread rules: a value type.
struct BackgroundTransferRecord {
  enum class State { queued, running, waiting, paused, done, failed, cancelled };

  std::string id;
  /// The order in which the transfers were queued: equal priorities start in this order.
  std::int64_t sequence = 0;
  Action kind = Action::download;
  std::string url;
  std::string path;
  State state = State::queued;
  std::int64_t bytes = 0;
  /// -1 while unknown.
  std::int64_t total = -1;
  int priority = 5;
  int segments = 1;
  /// The code text and message the call's rejection carried (state failed or cancelled).
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;
  std::string options;

  /// done, failed or cancelled.
  bool ended() const {
    return state == State::done || state == State::failed || state == State::cancelled;
  }
  static const char* stateName(State state);
  static std::optional<State> stateNamed(const std::string& name);
};

}  // namespace mev
