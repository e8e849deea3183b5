#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/FileManager.h"

namespace mev::platform::net {

class TransferEngine;

/// How a session behaves. Only the default configuration exists, and it is made with the file
/// manager of the session's owner: there is no configuration without one. `hostResolver` and
/// `networkAvailable` are seams for tests, so that name and network failures can be driven
/// without touching any network.
///
/// Thread rules: a value type, copied into the session when it is made.
struct URLSessionConfiguration {
  /// The default configuration, its download bodies written to the file manager's temporary
  /// directory.
  static URLSessionConfiguration defaultConfiguration(
      std::shared_ptr<const FileManager> fileManager) {
    return URLSessionConfiguration(std::move(fileManager));
  }
  static URLSessionConfiguration defaultConfiguration(std::nullptr_t) = delete;

  explicit URLSessionConfiguration(std::shared_ptr<const FileManager> fileManager)
      : fileManager(std::move(fileManager)) {}
  explicit URLSessionConfiguration(std::nullptr_t) = delete;

  /// The environment: it creates the files that receive download bodies (in its temporary
  /// directory) and opens the files that uploads send; the session opens no file by itself.
  /// Never null (a session handed none nonetheless fails every download with `cannotCreateFile`
  /// and every upload from a URL with the file error EBADF).
  std::shared_ptr<const FileManager> fileManager;

  /// The process's transfer engine, which the session's transfers and callbacks run on (its
  /// one thread and its pool, with the connections of every session). Required: a session owns
  /// no thread, and the engine's owner ends it. A session with a `hostResolver` keeps its
  /// connections and DNS answers apart, so that the names it pins never reach the other
  /// sessions of the engine.
  std::shared_ptr<TransferEngine> engine;

  /// Answers a host name with the numeric address to connect to, or absent when the host cannot
  /// be found (the task then fails with `cannotFindHost` and no look-up is made). Unset: the
  /// system resolver is used. Asked for every host name of a task, redirects included (numeric
  /// hosts are not asked); a pinned host is reached directly, never through a proxy.
  ///   [](std::string_view h) -> std::optional<std::string> {
  ///     return h == "files.test" ? std::optional<std::string>("127.0.0.1") : std::nullopt; }
  std::function<std::optional<std::string>(std::string_view host)> hostResolver;

  /// Answers whether the device has a network at all; when it answers false, a task fails with
  /// `notConnectedToInternet` before any traffic. Unset: always online. Asked before every
  /// request of a task.
  std::function<bool()> networkAvailable;
};

}  // namespace mev::platform::net
