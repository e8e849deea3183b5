/*
 * Starts downloads and uploads, each on a URLSession of its own, and returns the publisher that
 * the transfer's delegate reports to. Both kinds follow the same order: prepare the request, make
 * publisher and delegate, start the task, tell the session to finish, then keep it. An error in
 * preparation is mapped and returned directly, before any session exists. The kept sessions are
 * shared state under `sessionsMutex_`, which lets `endTransfers` and the destructor cancel what
 * still runs.
 */
#include "mev/MEVFileTransferLib/MEVFLTRManager.h"

#include <algorithm>
#include <iterator>

#include "mev/MEVFileTransferLib/Delegates/MEVFLTRDownloadDelegate.h"
#include "mev/MEVFileTransferLib/Delegates/MEVFLTRUploadDelegate.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRExceptionsMapper.h"
#include "mev/foundation/FileManager.h"
#include "mev/net/URLSession.h"

namespace mev {

using platform::net::URLSession;

// The file manager pointer is copied into each argument, not moved, because arguments are
// evaluated in no fixed order and all of them need it.
MEVFLTRManager::MEVFLTRManager(std::shared_ptr<const platform::FileManager> fileManager)
    : MEVFLTRManager(fileManager, std::make_shared<MEVFLTRInputsValidator>(),
                     std::make_shared<MEVFLTRFileHelper>(fileManager),
                     std::make_shared<MEVFLTRURLRequestHelper>(fileManager)) {}

MEVFLTRManager::MEVFLTRManager(std::shared_ptr<const platform::FileManager> fileManager,
                               std::shared_ptr<MEVFLTRInputsValidator> inputsValidator,
                               std::shared_ptr<MEVFLTRFileHelper> fileHelper,
                               std::shared_ptr<MEVFLTRURLRequestHelper> urlRequestHelper)
    : fileManager(std::move(fileManager)),
      inputsValidator(std::move(inputsValidator)),
      fileHelper(std::move(fileHelper)),
      urlRequestHelper(std::move(urlRequestHelper)) {}

MEVFLTRManager::~MEVFLTRManager() {
  endTransfers();
}

// The swap empties the list, so a second call finds nothing to cancel. Transfers started
// afterwards are kept as usual.
void MEVFLTRManager::endTransfers() {
  std::vector<std::shared_ptr<URLSession>> sessions;
  {
    std::lock_guard lock(sessionsMutex_);
    sessions.swap(sessions_);
  }
  // Done outside the lock, so that waiting for a session to end does not block another thread in
  // `keep`.
  for (const auto& session : sessions) session->invalidateAndCancel();
}

// Ended sessions are swept out here, when the next transfer starts; until then, or until
// `endTransfers`, they stay in the list.
void MEVFLTRManager::keep(std::shared_ptr<URLSession> session) {
  std::vector<std::shared_ptr<URLSession>> ended;
  {
    std::lock_guard lock(sessionsMutex_);
    auto split = std::stable_partition(sessions_.begin(), sessions_.end(),
                                       [](const auto& kept) { return !kept->hasEnded(); });
    // Moved out before the erase, so that no ended session is destroyed while the lock is held.
    ended.assign(std::make_move_iterator(split), std::make_move_iterator(sessions_.end()));
    sessions_.erase(split, sessions_.end());
    sessions_.push_back(std::move(session));
  }
  // Nothing is left to cancel in these: this only joins their threads.
  for (const auto& session : ended) session->invalidateAndCancel();
}

MEVFLTRManager::Outcome MEVFLTRManager::downloadFile(const platform::URL& fromServerURL,
                                                     const platform::URL& toFileURL,
                                                     const MEVFLTRHttpOptions& withHttpOptions) {
  // The cleaned URL serves for the checks, the parent directories and the delegate alike, so the
  // file goes where the directories were made.
  const platform::URL destination = fileHelper->removeDuplicateSlashes(toFileURL);
  auto request = prepareForDownload(fromServerURL, destination, withHttpOptions);
  if (!request) return std::unexpected(mapErrorToMEVFLTRException(request.error()));

  auto publisher = makePublisher();
  auto delegate = std::make_shared<MEVFLTRDownloadDelegate>(
      publisher, destination, withHttpOptions.disableRedirects, fileManager);
  auto session = URLSession::make(sessionConfiguration(), delegate);
  session->downloadTask(std::move(*request))->resume();
  // The session lets go of its delegate, and so of the publisher, once the task has ended.
  session->finishTasksAndInvalidate();
  // Kept only after the task has started and the session was told to finish, so the sweep in
  // `keep` sees sessions that can end by themselves.
  keep(std::move(session));
  return publisher;
}

MEVFLTRManager::Outcome MEVFLTRManager::uploadFile(const platform::URL& fromFileURL,
                                                   const platform::URL& toServerURL,
                                                   const MEVFLTRUploadOptions& withUploadOptions,
                                                   const MEVFLTRHttpOptions& andHttpOptions) {
  auto prepared = prepareForUpload(fromFileURL, toServerURL, withUploadOptions, andHttpOptions);
  if (!prepared) return std::unexpected(mapErrorToMEVFLTRException(prepared.error()));

  auto publisher = makePublisher();
  std::optional<platform::URL> temporaryBody;
  // Set only for a body file made for this upload; the caller's own file must not reach the
  // delegate as a temporary one.
  if (prepared->isTemporaryBody) temporaryBody = prepared->uploadSource;
  // The delegate streams the file as the caller named it, not the cleaned URL.
  auto delegate =
      std::make_shared<MEVFLTRUploadDelegate>(publisher, andHttpOptions.disableRedirects,
                                              fromFileURL, fileManager, std::move(temporaryBody));
  auto session = URLSession::make(sessionConfiguration(), delegate);
  // Chunked mode is tested first, so it wins even when a multipart body was prepared; no body is
  // passed to the task in that case.
  if (withUploadOptions.chunkedMode) {
    session->uploadTaskWithStreamedRequest(std::move(prepared->request))->resume();
  } else if (prepared->multipartBody) {
    session->uploadTask(std::move(prepared->request), std::move(*prepared->multipartBody))
        ->resume();
  } else {
    // Neither chunked nor multipart: the source file itself is the body.
    session->uploadTask(std::move(prepared->request), prepared->uploadSource)->resume();
  }
  session->finishTasksAndInvalidate();
  keep(std::move(session));
  return publisher;
}

platform::net::URLSessionConfiguration MEVFLTRManager::sessionConfiguration() const {
  return platform::net::URLSessionConfiguration::defaultConfiguration(fileManager);
}

std::shared_ptr<MEVFLTRPublisher> MEVFLTRManager::makePublisher() const {
  return std::make_shared<MEVFLTRPublisher>();
}

platform::Result<platform::net::URLRequest> MEVFLTRManager::prepareForDownload(
    const platform::URL& serverURL, const platform::URL& destination,
    const MEVFLTRHttpOptions& options) {
  // Checked before anything touches the disk, so a rejected call leaves no new directories behind.
  if (auto valid = inputsValidator->validateTransferInputs(serverURL, destination); !valid) {
    return platform::fail(valid.error());
  }
  // The finished file is moved to the destination, which needs its parent directory to exist by
  // then.
  if (auto created = fileHelper->createParentDirectories(destination); !created) {
    return platform::fail(created.error());
  }
  return urlRequestHelper->setupRequest(serverURL, options);
}

platform::Result<MEVFLTRPreparedUpload> MEVFLTRManager::prepareForUpload(
    const platform::URL& fileURL, const platform::URL& serverURL,
    const MEVFLTRUploadOptions& uploadOptions, const MEVFLTRHttpOptions& httpOptions) {
  const platform::URL cleaned = fileHelper->removeDuplicateSlashes(fileURL);
  // Input errors come before the existence check, so a bad server URL is reported even if the file
  // is missing too.
  if (auto valid = inputsValidator->validateTransferInputs(serverURL, cleaned); !valid) {
    return platform::fail(valid.error());
  }
  if (!fileManager->fileExists(cleaned.path())) {
    return platform::fail(MEVFLTRException::fileDoesNotExist());
  }
  auto request = urlRequestHelper->setupRequest(serverURL, httpOptions);
  if (!request) return platform::fail(request.error());
  // A multipart body goes out from the caller's file, never written to a body file first.
  return urlRequestHelper->configureRequestForDirectUpload(std::move(*request), httpOptions,
                                                           uploadOptions, cleaned, *fileHelper);
}

}  // namespace mev
