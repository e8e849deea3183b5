#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mev/BridgeContract/Bridge.h"
#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/ProgressDelegate.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/OwnedTransferEngine.h"
#include "mev/platform/net/URLSessionKeeper.h"

namespace mev {

/// The filesystem plug-in's older "downloadFile": one HTTP download into a file below the
/// documents, library or caches directory, built with the bridge's HTTP helper, without the
/// filesystem or transfer libraries. Keeps nothing between calls.
///
///   {url "http://h/a b.txt", path "in/a.txt", directory "CACHE"}
///     => GET http://h/a%20b.txt, the body moved to DIR/Library/Caches/in/a.txt,
///        resolved {"path": "file:///DIR/Library/Caches/in/a.txt"}
///   {url "http://h/missing", path "a.txt"} (404) => rejected "Error downloading file:
///        http://h/missing", code "DOWNLOAD", nothing written
///   {url "http://h/a", path "../../x"} => rejected "Invalid file path" before any request
///
/// "path" must stay below the chosen directory as the kernel walks it (links resolved where they
/// stand), and must name something inside it (not the directory itself); otherwise the call is
/// refused as an invalid file path and nothing is sent or written. The file goes to that
/// resolved location, checked again when the body is in, and is moved there below the
/// directory's descriptor. A file there is replaced by rename(2); a directory there is never
/// removed (the move fails).
///
/// Thread rules: `downloadFile` runs on the bridge's calling thread and returns once the task is
/// started; the download is settled later on the session's queue. `endDownloads` may come from
/// any thread but a session's own.
class LegacyFilesystemImplementation {
 public:
  /// Files go through `fileManager`, the host's environment.
  explicit LegacyFilesystemImplementation(std::shared_ptr<const platform::FileManager> fileManager);

  /// (bytes written so far, total expected or 0 when unknown); sends one "progress" event.
  using Emitter = ProgressDelegate::Emitter;

  /// Starts the download and returns, or settles the call itself ("Invalid file path", a body
  /// that cannot be set), or fails; the caller rejects a failure with its description.
  platform::Result<void> downloadFile(const std::shared_ptr<PluginCall>& call, Emitter emitter,
                                      std::shared_ptr<InstanceConfiguration> config) const;

  /// Cuts every running download: each call is rejected as a cancelled
  /// download ("cancelled", code "DOWNLOAD"), its destination left as it was, before this
  /// returns. A download started afterwards is cut as it starts. For the window's end and the
  /// host's exit, while the plug-in still exists.
  void endDownloads();

  /// The URL text to request: as given when it holds percent escapes (or does not decode);
  /// otherwise percent-encoded with the URL query set.
  ///   "http://h/a%20b" => "http://h/a%20b";   "http://h/a b" => "http://h/a%20b"
  static std::string normalizedURLText(std::string_view text);
  /// "connectTimeout", else "readTimeout", else 600000 milliseconds, in seconds.
  ///   (1500, -) => 1.5;   (-, 250) => 0.25;   (-, -) => 600
  static double timeoutSeconds(std::optional<double> connectTimeout,
                               std::optional<double> readTimeout);
  /// The user-domain directory for the "directory" option: "CACHE" => caches, "LIBRARY" =>
  /// library, anything else => documents (exact, case-sensitive match).
  static platform::URL baseDirectory(const platform::FileManager& fileManager,
                                     const std::string& directory);
  /// The destination of "path" below that directory, resolved by the containment primitive as
  /// the kernel walks it, confined to the directory; absent when it would not lie strictly
  /// inside it (or holds a NUL, or is too long).
  static std::optional<platform::URL> destination(const platform::FileManager& fileManager,
                                                  const std::string& directory,
                                                  const std::string& path);

 private:
  /// What the completion of one download needs of its call.
  struct Download {
    std::shared_ptr<PluginCall> call;
    std::string urlText;
    std::shared_ptr<InstanceConfiguration> config;
    std::string directory;
    std::string path;
    std::shared_ptr<const platform::FileManager> fileManager;
  };

  /// Settles the call with the downloaded file, or with the failure.
  static void handleDownload(const Download& download, std::optional<platform::URL> location,
                             std::shared_ptr<const platform::net::HTTPURLResponse> response,
                             std::optional<platform::AnyError> error);
  static void rejectUnableToDownload(PluginCall& call, const platform::AnyError& failure);

  // The host's engine, or one of this implementation's own when it was handed none.
  std::shared_ptr<platform::net::TransferEngine> engineFor(
      const InstanceConfiguration* config) const;

  std::shared_ptr<const platform::FileManager> fileManager_;
  // Made at the first download without the host's engine; ended last, once the sessions are.
  mutable std::mutex ownEngineMutex_;
  mutable std::unique_ptr<platform::net::OwnedTransferEngine> ownEngine_;
  // The downloads' sessions, ended and joined at the latest with this implementation.
  mutable platform::net::URLSessionKeeper sessions_;
  // Held from the check of `ended_` until a started session is kept, so that `endDownloads`
  // either finds it kept or it sees the end.
  mutable std::mutex endMutex_;
  bool ended_ = false;
};

}  // namespace mev
