#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRFileHelper.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRInputsValidator.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRPreparedUpload.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRURLRequestHelper.h"
#include "mev/MEVFileTransferLib/MEVFLTRControlledTransfer.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/MEVFileTransferLib/MEVFLTRHttpOptions.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferControl.h"
#include "mev/MEVFileTransferLib/MEVFLTRTusOptions.h"
#include "mev/MEVFileTransferLib/MEVFLTRUploadOptions.h"
#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/DelayedQueue.h"
#include "mev/platform/net/OwnedTransferEngine.h"
#include "mev/platform/net/TransferEngine.h"
#include "mev/platform/net/URLSession.h"
#include "mev/platform/net/URLSessionConfiguration.h"
#include "mev/platform/net/URLSessionKeeper.h"

namespace mev {

/// The transfer library's entry point: checks and prepares a download or an upload on the
/// caller's thread, starts one HTTP task on a session of its own, and returns the transfer's
/// result stream at once (see `MEVFLTRPublisher` for what it delivers).
///
///   MEVFLTRManager manager(fileManager);
///   auto publisher = manager.downloadFile(*URL::parse("http://127.0.0.1:8080/f"),
///                                         URL::fileURL("/C/Documents/f"), options);
///   if (!publisher) ... publisher.error().description() ...
///   auto keep = streams::sink<MEVFLTRTransferResult>(**publisher, onEnd, onValue);
///
/// The task is already running when the publisher is returned: a late subscriber can miss early
/// `ongoing` values but never the end. Nothing but `endTransfers` (and the manager's end) cancels
/// a running transfer; each session is let go once its task has ended. Any
/// number of transfers may run at once. Every file is reached through the file manager given at
/// construction, and the sessions write download bodies to its temporary directory.
///
/// Thread rules: call from any thread; the set of sessions is locked. The stream's values and end
/// arrive on the transfer's own serial session queue.
class MEVFLTRManager {
 public:
  using Outcome = std::expected<std::shared_ptr<MEVFLTRPublisher>, MEVFLTRException>;

  /// A manager over `fileManager` with a new instance of each helper (over the same). Its
  /// sessions transfer on `engine` (the process's, handed down by its owner) and its retry waits
  /// run on the engine's pool; without one, the manager makes an engine of its own and ends it
  /// with itself (destroy such a manager from a thread that is not one of its callbacks).
  explicit MEVFLTRManager(std::shared_ptr<const platform::FileManager> fileManager,
                          std::shared_ptr<platform::net::TransferEngine> engine = nullptr);
  /// A manager over `fileManager` with the given helpers (derived classes may stand in for them).
  MEVFLTRManager(std::shared_ptr<const platform::FileManager> fileManager,
                 std::shared_ptr<MEVFLTRInputsValidator> inputsValidator,
                 std::shared_ptr<MEVFLTRFileHelper> fileHelper,
                 std::shared_ptr<MEVFLTRURLRequestHelper> urlRequestHelper,
                 std::shared_ptr<platform::net::TransferEngine> engine = nullptr);
  /// Ends every running transfer (`endTransfers`).
  virtual ~MEVFLTRManager();

  /// Downloads `fromServerURL` into `toFileURL` (cleaned of doubled slashes), creating its parent
  /// directories first. Fails before anything is sent with emptyURL, invalidURL, invalidPath or
  /// cannotCreateDirectory. The stream then ends with `complete` (the file in place) or a failure
  /// (httpError for a status outside 200 to 299, the destination untouched). Partial data that a
  /// resuming download kept for the destination is dropped.
  virtual Outcome downloadFile(const platform::URL& fromServerURL, const platform::URL& toFileURL,
                               const MEVFLTRHttpOptions& withHttpOptions);

  /// Uploads the file at `fromFileURL` to `toServerURL`: as a multipart body for POST and PUT,
  /// as raw bytes otherwise or when the caller set a Content-Type, streamed when chunked. Fails
  /// before anything is sent with emptyURL, invalidURL, invalidPath, fileDoesNotExist or the
  /// mapped file-system error. The stream ends with `complete` (status, body text, headers) or a
  /// failure (httpError for a status outside 200 to 299).
  ///
  /// A multipart body is sent straight from the file (its head, the file's bytes, its tail), never
  /// written to a body file. Its Content-Length is fixed when the upload is prepared: a file that
  /// then shrinks or grows fails the stream with unknownError, whose cause is the file-domain
  /// error "The file 'a.txt' changed size while it was sent.", and the server never receives a
  /// complete body.
  ///
  /// With `files` in the upload options, the one multipart body carries each of those files in
  /// turn (`MEVFLTRURLRequestHelper::configureRequestForFilesUpload`) and `fromFileURL` is not
  /// read; every file is checked as the one file is, and the first that fails ends the upload
  /// before anything is sent.
  virtual Outcome uploadFile(const platform::URL& fromFileURL, const platform::URL& toServerURL,
                             const MEVFLTRUploadOptions& withUploadOptions,
                             const MEVFLTRHttpOptions& andHttpOptions);

  using Controlled = std::expected<std::shared_ptr<MEVFLTRControlledTransfer>, MEVFLTRException>;

  /// `downloadFile` under the caller's control: the same checks, then attempts as `control` says
  /// (resume, retries, checksum, rate limit, stall guard). The stream is the transfer's
  /// `publisher()`; `cancel()` stops it. Without "resume", partial data kept for the destination
  /// is dropped first. The default control downloads exactly as `downloadFile` does.
  virtual Controlled startDownload(const platform::URL& fromServerURL,
                                   const platform::URL& toFileURL,
                                   const MEVFLTRHttpOptions& withHttpOptions,
                                   const MEVFLTRTransferControl& control);
  /// `uploadFile` under the caller's control (retries, rate limit, stall guard; "resume" and
  /// "checksum" are for downloads and are not looked at).
  virtual Controlled startUpload(const platform::URL& fromFileURL, const platform::URL& toServerURL,
                                 const MEVFLTRUploadOptions& withUploadOptions,
                                 const MEVFLTRHttpOptions& andHttpOptions,
                                 const MEVFLTRTransferControl& control);

  /// Sends the file at `fromFileURL` to the tus 1.0 server whose creation endpoint is `toEndpoint`
  /// as a resumable upload (`MEVFLTRTusUpload`), under `control` (retries go on from where the
  /// server stands; rate limit, stall guard). Fails before anything is sent with emptyURL,
  /// invalidURL, invalidPath, fileDoesNotExist or the mapped file-system error. The stream ends
  /// with `complete` carrying the upload's URL, or a failure; `cancel(true)` also ends the upload
  /// at its server. Started again with `tus.resume` after a stop or a restart, the same upload
  /// goes on from its kept URL.
  virtual Controlled startTusUpload(const platform::URL& fromFileURL,
                                    const platform::URL& toEndpoint, const MEVFLTRTusOptions& tus,
                                    const MEVFLTRHttpOptions& httpOptions,
                                    const MEVFLTRTransferControl& control);

  /// Ends every running transfer at once: each stream fails as a cancelled transfer does
  /// (transferError with the URL-loading error `cancelled`), its values and end delivered before
  /// this returns, and the threads of every session are joined. For the host's exit; transfers
  /// started later run as usual. Not from a handler of one of this manager's streams.
  void endTransfers();

  const std::shared_ptr<const platform::FileManager> fileManager;
  const std::shared_ptr<MEVFLTRInputsValidator> inputsValidator;
  const std::shared_ptr<MEVFLTRFileHelper> fileHelper;
  const std::shared_ptr<MEVFLTRURLRequestHelper> urlRequestHelper;

 protected:
  /// The configuration of every new session: the platform's default over `fileManager`, on the
  /// manager's engine. Tests
  /// override it to give the session a host resolver of their own.
  virtual platform::net::URLSessionConfiguration sessionConfiguration() const;
  /// The result stream of a new transfer: a new `MEVFLTRPublisher`. Tests override it to watch
  /// what the delegates publish.
  virtual std::shared_ptr<MEVFLTRPublisher> makePublisher() const;

 private:
  platform::Result<platform::net::URLRequest> prepareForDownload(const platform::URL& serverURL,
                                                                 const platform::URL& destination,
                                                                 const MEVFLTRHttpOptions& options);
  platform::Result<MEVFLTRPreparedUpload> prepareForUpload(
      const platform::URL& fileURL, const platform::URL& serverURL,
      const MEVFLTRUploadOptions& uploadOptions, const MEVFLTRHttpOptions& httpOptions);
  platform::Result<MEVFLTRPreparedUpload> prepareForFilesUpload(
      const platform::URL& serverURL, const MEVFLTRUploadOptions& uploadOptions,
      const MEVFLTRHttpOptions& httpOptions);
  /// Keeps the session of a new transfer until it has ended; the sessions that have ended by now
  /// are let go, their threads joined here rather than on a thread of their own.
  void keep(std::shared_ptr<platform::net::URLSession> session);
  /// Starts a controlled transfer and keeps it (weakly) so that `endTransfers` can stop it.
  Controlled started(std::shared_ptr<MEVFLTRControlledTransfer> transfer);

 public:
  /// Where the attempts of controlled transfers hand their sessions to `keep`, for as long as
  /// the manager exists (an attempt may start after a wait, from a thread of its own).
  struct SessionKeeper;

 private:
  // The engine made when none was handed in; ended last, once the sessions are.
  const std::unique_ptr<platform::net::OwnedTransferEngine> ownEngine_;
  const std::shared_ptr<platform::net::TransferEngine> engine_;
  std::mutex sessionsMutex_;
  platform::net::URLSessionKeeper sessions_;
  // The waits of controlled transfers between their attempts; ended before the sessions are.
  std::shared_ptr<platform::net::DelayedQueue> waits_;
  std::vector<std::weak_ptr<MEVFLTRControlledTransfer>> controlled_;
  std::shared_ptr<SessionKeeper> keeper_;
};

}  // namespace mev
