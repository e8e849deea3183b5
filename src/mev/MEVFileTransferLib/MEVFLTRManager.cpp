/*
 * Checks and prepares downloads and uploads, starts them on sessions that share one engine, and
 * ends them when the manager is destroyed. The plain calls run one session task and return its
 * publisher, while the start calls wrap an attempt function in a controlled transfer, which can
 * run it again for a retry. Failures found before the start come back as the return value; later
 * ones arrive on the publisher. Running sessions are kept in the manager, and attempts reach it
 * through a weakly held keeper, because a transfer may outlive the manager.
 */
#include "mev/MEVFileTransferLib/MEVFLTRManager.h"

#include <algorithm>

#include "mev/MEVFileTransferLib/Delegates/MEVFLTRControlledDownloadDelegate.h"
#include "mev/MEVFileTransferLib/Delegates/MEVFLTRDownloadDelegate.h"
#include "mev/MEVFileTransferLib/Delegates/MEVFLTRUploadDelegate.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRExceptionsMapper.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResumedAnswer.h"
#include "mev/MEVFileTransferLib/MEVFLTRSegmentedDownload.h"
#include "mev/MEVFileTransferLib/MEVFLTRTusUpload.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/net/URLSession.h"

namespace mev {

using platform::net::URLSession;

// The link from an attempt back to the manager. The mutex is held through the whole call to the
// manager, so the destructor, which clears the pointer under the same mutex, waits for a running
// keep() to finish and later calls do nothing.
struct MEVFLTRManager::SessionKeeper {
  std::mutex mutex;
  MEVFLTRManager* manager = nullptr;

  void keep(std::shared_ptr<URLSession> session) {
    std::lock_guard lock(mutex);
    if (manager) manager->keep(std::move(session));
  }
};

namespace {

// The file a raw upload sends, opened by the file manager: the session opens nothing itself.
platform::Result<platform::OpenedFile> openedForUpload(const platform::FileManager& fileManager,
                                                       const platform::URL& url) {
  // A failed open is returned inside the result and passed on to the upload task, so the caller
  // still gets its publisher or task and no error is returned here.
  auto file = fileManager.openForReading(url);
  if (!file) return platform::fail(file.error());
  return platform::OpenedFile{url, std::move(*file)};
}

// Sets the limits on the request itself, so that each attempt made from a copy of it carries them.
// Without a stall setting the request's own stallLimit is left as it was.
void applyControl(platform::net::URLRequest& request, const MEVFLTRTransferControl& control) {
  request.maxBytesPerSecond = control.maxBytesPerSecond;
  if (control.stall) request.stallLimit = {{control.stall->bytesPerSecond, control.stall->seconds}};
}

// The attempt function of a controlled download, holding by value or shared pointer what an
// attempt needs. The call operator is const and works on copies, so a retry starts from the same
// request as the first attempt. The keeper and the waits queue are held weakly, so a transfer that
// the caller still holds does not keep them alive.
struct DownloadAttempt {
  platform::net::URLSessionConfiguration configuration;
  platform::net::URLRequest request;
  platform::URL serverURL;
  platform::URL destination;
  bool disableRedirects;
  MEVFLTRTransferControl control;
  std::shared_ptr<const MEVFLTRPartialDownloads> partials;
  std::shared_ptr<const platform::FileManager> fileManager;
  std::weak_ptr<MEVFLTRManager::SessionKeeper> keeper;
  std::weak_ptr<platform::net::DelayedQueue> waits;

  // Each attempt asks again what is kept, so a retry goes on from where the last one stopped.
  std::shared_ptr<platform::net::URLSessionTask> operator()(
      std::shared_ptr<MEVFLTRPublisher> publisher) const {
    // Only a GET is asked again in ranges: any other method may do more than read. A rate limit
    // is the transfer's, so a limited download stays one stream.
    std::shared_ptr<MEVFLTRSegmentedDownload> segmented;
    if (control.segments > 1 && request.httpMethod == "GET" && !control.maxBytesPerSecond) {
      segmented = std::make_shared<MEVFLTRSegmentedDownload>(
          MEVFLTRSegmentedDownload::Setup{configuration, serverURL, destination, control, partials,
                                          fileManager, waits,
                                          [keeper = keeper](std::shared_ptr<URLSession> session) {
                                            if (auto kept = keeper.lock())
                                              kept->keep(std::move(session));
                                          }},
          publisher);
      // The segmented download is given this publisher, so a strong pointer in the publisher's
      // cancel hook could make the two keep each other alive. Once the download is gone, the hook
      // does nothing.
      publisher->onCancel([weak = std::weak_ptr(segmented)] {
        if (auto download = weak.lock()) download->cancel();
      });
      // Ranges kept by an earlier segmented attempt come first. Only when resumeKept gives no task
      // does the attempt go on to the single stream below.
      if (control.resume) {
        if (auto task = segmented->resumeKept(request)) return *task;
      }
    }
    // The range headers are set on a copy: left on the stored request, they would reach the next
    // attempt with an outdated offset.
    platform::net::URLRequest attempt = request;
    platform::net::DownloadTaskOptions options;
    if (control.checksum) options.digest = control.checksum->algorithm;
    std::optional<MEVFLTRControlledDownloadDelegate::Resume> resume;
    if (control.resume) {
      // With nothing kept, the resume state stays at 0 bytes and no Range header is added, but the
      // delegate still gets it and the body is still opened as the partial data file.
      resume = MEVFLTRControlledDownloadDelegate::Resume{partials, serverURL, 0, {}, {}};
      if (auto kept = partials->resumable(serverURL, destination)) {
        resume->keptBytes = kept->bytes;
        resume->keptValidator = kept->validator;
        resume->keptTotal = kept->total;
        // Byte positions count from zero, so with 1000 bytes kept "bytes=1000-" asks for the first
        // byte still lacking. If-Range makes the range depend on the validator: a server whose
        // file has changed answers with the whole file instead of a part that does not fit.
        attempt.setValue("bytes=" + std::to_string(kept->bytes) + "-", "Range");
        attempt.setValue(kept->validator, "If-Range");
        // Checked before the first byte is appended; the delegate then starts over.
        options.checkAppend = [evidence =
                                   MEVFLTRResumedAnswer(kept->bytes, kept->total, kept->validator)](
                                  const platform::net::HTTPURLResponse& answer,
                                  std::int64_t keptNow) -> std::optional<platform::AnyError> {
          // Only the verdict "appends" lets the body be added to the kept bytes; any other verdict
          // becomes an error, which refuses the append.
          if (evidence.judge(answer, keptNow) == MEVFLTRResumedAnswer::Verdict::appends) {
            return std::nullopt;
          }
          return platform::AnyError(MEVFLTRException::transferError());
        };
      }
      // Set outside the test for kept bytes, because a first attempt also has to write to the file
      // that a later one resumes from.
      options.openResumableBody = [fileManager = fileManager,
                                   file = partials->dataFile(destination)] {
        return fileManager->openUnsharedFile(file);
      };
    }
    std::shared_ptr<platform::net::URLSessionDelegate> delegate;
    // Either feature alone, resuming or a checksum, needs the controlled delegate; a download with
    // neither uses the same delegate as downloadFile.
    if (resume || control.checksum) {
      delegate = std::make_shared<MEVFLTRControlledDownloadDelegate>(
          publisher, destination, disableRedirects, fileManager, std::move(resume),
          control.checksum);
    } else {
      delegate = std::make_shared<MEVFLTRDownloadDelegate>(publisher, destination, disableRedirects,
                                                           fileManager);
    }
    // A resumed stream goes on as one; a fresh one may turn into ranges at its answer.
    const bool firstOfRanges = segmented && !attempt.value("Range");
    if (firstOfRanges) {
      options.rangeTarget = segmented->firstAnswerHook();
      delegate = segmented->firstDelegate(std::move(delegate));
    }
    auto session = URLSession::make(configuration, std::move(delegate));
    // Copied before the request is moved into the task, since the segmented download needs it for
    // setFirstTask.
    platform::net::URLRequest asked = attempt;
    auto task = session->downloadTask(std::move(attempt), std::move(options));
    // Must come before resume(): once the task runs, its answer may arrive on another thread, and
    // by then the segmented download has to know its first task.
    if (firstOfRanges) segmented->setFirstTask(task, std::move(asked));
    task->resume();
    session->finishTasksAndInvalidate();
    if (auto kept = keeper.lock()) kept->keep(std::move(session));
    return task;
  }
};

}  // namespace

// The file manager is copied into each argument and not moved, because the order in which
// arguments are evaluated is unspecified and a move could leave a helper with a null pointer.
MEVFLTRManager::MEVFLTRManager(std::shared_ptr<const platform::FileManager> fileManager,
                               std::shared_ptr<platform::net::TransferEngine> engine)
    : MEVFLTRManager(fileManager, std::make_shared<MEVFLTRInputsValidator>(),
                     std::make_shared<MEVFLTRFileHelper>(fileManager),
                     std::make_shared<MEVFLTRURLRequestHelper>(fileManager), std::move(engine)) {}

// Without an engine from the caller the manager makes and owns one; otherwise ownEngine_ stays
// null and the caller's engine is shared. Members are initialized in the order of their
// declaration, not of this list: ownEngine_ has to test the engine parameter before engine_ moves
// from it, and waits_ takes its callback pool from engine_, so the three must stay declared in
// that order.
MEVFLTRManager::MEVFLTRManager(std::shared_ptr<const platform::FileManager> fileManager,
                               std::shared_ptr<MEVFLTRInputsValidator> inputsValidator,
                               std::shared_ptr<MEVFLTRFileHelper> fileHelper,
                               std::shared_ptr<MEVFLTRURLRequestHelper> urlRequestHelper,
                               std::shared_ptr<platform::net::TransferEngine> engine)
    : fileManager(std::move(fileManager)),
      inputsValidator(std::move(inputsValidator)),
      fileHelper(std::move(fileHelper)),
      urlRequestHelper(std::move(urlRequestHelper)),
      ownEngine_(engine ? nullptr : std::make_unique<platform::net::OwnedTransferEngine>()),
      engine_(ownEngine_ ? ownEngine_->engine() : std::move(engine)),
      waits_(std::make_shared<platform::net::DelayedQueue>(engine_->callbackPool())),
      keeper_(std::make_shared<SessionKeeper>()) {
  keeper_->manager = this;
}

// Ends the transfers twice around the moment the keeper is cut off. The first pass stops what is
// running; an attempt already under way may still hand over a session until the pointer is
// cleared, and the second pass ends that one. With a single pass before the cut such a session
// would be missed.
MEVFLTRManager::~MEVFLTRManager() {
  endTransfers();
  {
    std::lock_guard lock(keeper_->mutex);
    keeper_->manager = nullptr;
  }
  endTransfers();
}

// The list is swapped out under the lock and cancelled after the lock is released, so whatever a
// cancel sets off can take sessionsMutex_ without a deadlock. A second call finds an empty list
// unless a transfer was added in between.
void MEVFLTRManager::endTransfers() {
  std::vector<std::weak_ptr<MEVFLTRControlledTransfer>> controlled;
  {
    std::lock_guard lock(sessionsMutex_);
    controlled.swap(controlled_);
  }
  // First, so that no waiting retry starts another attempt.
  for (const auto& weak : controlled) {
    if (auto transfer = weak.lock()) transfer->cancel();
  }
  sessions_.endAll();
}

void MEVFLTRManager::keep(std::shared_ptr<URLSession> session) {
  sessions_.keep(std::move(session));
}

// One attempt with no retry and no cancel handle. The request is prepared before the kept bytes
// are discarded, so a call refused for bad input leaves an earlier partial download as it was.
MEVFLTRManager::Outcome MEVFLTRManager::downloadFile(const platform::URL& fromServerURL,
                                                     const platform::URL& toFileURL,
                                                     const MEVFLTRHttpOptions& withHttpOptions) {
  const platform::URL destination = fileHelper->removeDuplicateSlashes(toFileURL);
  auto request = prepareForDownload(fromServerURL, destination, withHttpOptions);
  if (!request) return std::unexpected(mapErrorToMEVFLTRException(request.error()));
  // A download that does not resume replaces whatever an earlier one kept for this destination.
  MEVFLTRPartialDownloads(fileManager).discard(destination);

  auto publisher = makePublisher();
  auto delegate = std::make_shared<MEVFLTRDownloadDelegate>(
      publisher, destination, withHttpOptions.disableRedirects, fileManager);
  auto session = URLSession::make(sessionConfiguration(), delegate);
  session->downloadTask(std::move(*request))->resume();
  // The session lets go of its delegate, and so of the publisher, once the task has ended.
  session->finishTasksAndInvalidate();
  keep(std::move(session));
  return publisher;
}

// Prepares the upload, then picks one of three ways to send the body: the multipart body, the
// streamed request of chunked mode, or an opened file.
MEVFLTRManager::Outcome MEVFLTRManager::uploadFile(const platform::URL& fromFileURL,
                                                   const platform::URL& toServerURL,
                                                   const MEVFLTRUploadOptions& withUploadOptions,
                                                   const MEVFLTRHttpOptions& andHttpOptions) {
  auto prepared = prepareForUpload(fromFileURL, toServerURL, withUploadOptions, andHttpOptions);
  if (!prepared) return std::unexpected(mapErrorToMEVFLTRException(prepared.error()));

  auto publisher = makePublisher();
  std::optional<platform::URL> temporaryBody;
  // Only a body file made for this upload is named to the delegate as temporary. For an upload
  // straight from the caller's file it stays empty, so that file is not mistaken for one.
  if (prepared->isTemporaryBody) temporaryBody = prepared->uploadSource;
  // The delegate streams the file as the caller named it, not the cleaned URL.
  auto delegate =
      std::make_shared<MEVFLTRUploadDelegate>(publisher, andHttpOptions.disableRedirects,
                                              fromFileURL, fileManager, std::move(temporaryBody));
  auto session = URLSession::make(sessionConfiguration(), delegate);
  // A body of several files is multipart whatever else the options say.
  if (prepared->multipartBody) {
    session->uploadTask(std::move(prepared->request), std::move(*prepared->multipartBody))
        ->resume();
  } else if (withUploadOptions.chunkedMode) {
    session->uploadTaskWithStreamedRequest(std::move(prepared->request))->resume();
  } else {
    session
        ->uploadTask(std::move(prepared->request),
                     openedForUpload(*fileManager, prepared->uploadSource))
        ->resume();
  }
  session->finishTasksAndInvalidate();
  keep(std::move(session));
  return publisher;
}

// Does the checks of downloadFile, then leaves the work to DownloadAttempt. The limits are applied
// before the request is moved into it, so retries have them too. Kept bytes are discarded once,
// here and not in the attempt, and only when the caller does not want to resume.
MEVFLTRManager::Controlled MEVFLTRManager::startDownload(const platform::URL& fromServerURL,
                                                         const platform::URL& toFileURL,
                                                         const MEVFLTRHttpOptions& withHttpOptions,
                                                         const MEVFLTRTransferControl& control) {
  const platform::URL destination = fileHelper->removeDuplicateSlashes(toFileURL);
  auto request = prepareForDownload(fromServerURL, destination, withHttpOptions);
  if (!request) return std::unexpected(mapErrorToMEVFLTRException(request.error()));
  applyControl(*request, control);

  auto partials = std::make_shared<const MEVFLTRPartialDownloads>(fileManager);
  if (!control.resume) partials->discard(destination);
  auto transfer = std::make_shared<MEVFLTRControlledTransfer>(
      makePublisher(), control.retry, waits_,
      DownloadAttempt{sessionConfiguration(), std::move(*request), fromServerURL, destination,
                      withHttpOptions.disableRedirects, control, std::move(partials), fileManager,
                      keeper_, waits_});
  return started(std::move(transfer));
}

// Prepares the body once before returning, so that bad input fails the call itself and not the
// stream. The first attempt uses up that body, and each retry prepares a new one from the same
// arguments, copied into the lambda.
MEVFLTRManager::Controlled MEVFLTRManager::startUpload(
    const platform::URL& fromFileURL, const platform::URL& toServerURL,
    const MEVFLTRUploadOptions& withUploadOptions, const MEVFLTRHttpOptions& andHttpOptions,
    const MEVFLTRTransferControl& control) {
  auto prepared = prepareForUpload(fromFileURL, toServerURL, withUploadOptions, andHttpOptions);
  if (!prepared) return std::unexpected(mapErrorToMEVFLTRException(prepared.error()));
  applyControl(prepared->request, control);

  const platform::net::URLSessionConfiguration configuration = sessionConfiguration();
  // Held through a shared pointer because the lambda is stored in a std::function, which may copy
  // it and calls it as const. All copies then see the same prepared body, and it is sent once.
  auto first = std::make_shared<std::optional<MEVFLTRPreparedUpload>>(std::move(*prepared));
  // Captures the helpers and not the manager itself, because a retry may run after the manager is
  // gone.
  auto attempt = [configuration, first, fromFileURL, toServerURL, withUploadOptions, andHttpOptions,
                  control, fileManager = fileManager, inputsValidator = inputsValidator,
                  fileHelper = fileHelper, urlRequestHelper = urlRequestHelper,
                  keeper = std::weak_ptr(keeper_)](std::shared_ptr<MEVFLTRPublisher> publisher)
      -> std::shared_ptr<platform::net::URLSessionTask> {
    // What the first attempt sends is prepared already; a retry prepares its body anew.
    std::optional<MEVFLTRPreparedUpload> upload = std::move(*first);
    // Moving from an optional leaves it engaged with a moved-from value. Without the reset, the
    // second attempt would take that emptied upload as prepared and send it.
    first->reset();
    if (!upload) {
      // A manager for this one preparation, built from the shared helpers, so that a retry repeats
      // the checks too: a file deleted since the first attempt is found missing here.
      MEVFLTRManager again(fileManager, inputsValidator, fileHelper, urlRequestHelper);
      auto remade =
          again.prepareForUpload(fromFileURL, toServerURL, withUploadOptions, andHttpOptions);
      if (!remade) {
        // The call has long returned, so the failure goes to the attempt's publisher, and null
        // says that no task is running.
        publisher->sendFailure(remade.error());
        return nullptr;
      }
      upload = std::move(*remade);
      // The new request comes fresh from the HTTP options, so it has lost the rate and stall
      // limits set on the first one.
      applyControl(upload->request, control);
    }
    std::optional<platform::URL> temporaryBody;
    if (upload->isTemporaryBody) temporaryBody = upload->uploadSource;
    auto delegate =
        std::make_shared<MEVFLTRUploadDelegate>(publisher, andHttpOptions.disableRedirects,
                                                fromFileURL, fileManager, std::move(temporaryBody));
    auto session = URLSession::make(configuration, delegate);
    std::shared_ptr<platform::net::URLSessionTask> task;
    if (upload->multipartBody) {
      task = session->uploadTask(std::move(upload->request), std::move(*upload->multipartBody));
    } else if (withUploadOptions.chunkedMode) {
      task = session->uploadTaskWithStreamedRequest(std::move(upload->request));
    } else {
      task = session->uploadTask(std::move(upload->request),
                                 openedForUpload(*fileManager, upload->uploadSource));
    }
    task->resume();
    session->finishTasksAndInvalidate();
    if (auto kept = keeper.lock()) kept->keep(std::move(session));
    return task;
  };
  return started(std::make_shared<MEVFLTRControlledTransfer>(makePublisher(), control.retry, waits_,
                                                             std::move(attempt)));
}

// Checks the file and gathers its size and date, then builds one upload object that serves the
// whole transfer. Unlike startUpload, which prepares anew, a retry calls attempt() on that same
// object, so what it has learned so far is still there. Of the HTTP options, the headers, the
// timeout and the redirect setting are passed on; the method and the parameters are not.
MEVFLTRManager::Controlled MEVFLTRManager::startTusUpload(const platform::URL& fromFileURL,
                                                          const platform::URL& toEndpoint,
                                                          const MEVFLTRTusOptions& tus,
                                                          const MEVFLTRHttpOptions& httpOptions,
                                                          const MEVFLTRTransferControl& control) {
  const platform::URL file = fileHelper->removeDuplicateSlashes(fromFileURL);
  if (auto valid = inputsValidator->validateTransferInputs(toEndpoint, file); !valid) {
    return std::unexpected(mapErrorToMEVFLTRException(valid.error()));
  }
  if (!fileManager->fileExists(file.path())) {
    return std::unexpected(MEVFLTRException::fileDoesNotExist());
  }
  auto attributes = fileManager->attributesOfItem(file);
  if (!attributes) return std::unexpected(mapErrorToMEVFLTRException(attributes.error()));
  // The attributes map holds values of several types, so each one is looked up and then checked
  // for its type. An absent size or date leaves its 0. Both are read before the first attempt, and
  // the setup carries them as they were then.
  std::int64_t size = 0;
  if (auto found = attributes->find(platform::FileAttributeKey::size); found != attributes->end()) {
    if (const auto* bytes = std::get_if<std::int64_t>(&found->second)) size = *bytes;
  }
  double modified = 0;
  if (auto found = attributes->find(platform::FileAttributeKey::modificationDate);
      found != attributes->end()) {
    if (const auto* date = std::get_if<platform::Date>(&found->second)) {
      modified = date->secondsSince1970;
    }
  }
  std::optional<platform::net::URLRequest::StallLimit> stall;
  if (control.stall) stall = {{control.stall->bytesPerSecond, control.stall->seconds}};
  // Holds the keeper weakly for the same reason as the download attempt: the upload may go on
  // opening sessions after the manager is gone, and then this does nothing.
  auto keep = [keeper = std::weak_ptr(keeper_)](std::shared_ptr<URLSession> session) {
    if (auto kept = keeper.lock()) kept->keep(std::move(session));
  };
  MEVFLTRTusUpload::Setup setup{sessionConfiguration(),
                                toEndpoint,
                                file,
                                size,
                                modified,
                                httpOptions.headers,
                                static_cast<double>(httpOptions.timeout),
                                httpOptions.disableRedirects,
                                control.maxBytesPerSecond,
                                stall,
                                tus,
                                fileManager,
                                std::move(keep)};
  auto upload = std::make_shared<MEVFLTRTusUpload>(std::move(setup));
  // Both lambdas share ownership of the upload, so it lives as long as the transfer does and
  // terminate() acts on the same object as the attempts. The status list adds the checksum failure
  // to the statuses that are retried.
  return started(std::make_shared<MEVFLTRControlledTransfer>(
      makePublisher(), control.retry, waits_,
      [upload](std::shared_ptr<MEVFLTRPublisher> publisher) {
        return upload->attempt(std::move(publisher));
      },
      std::vector<std::int64_t>{MEVFLTRTusUpload::checksumMismatchStatus},
      [upload] { upload->terminate(); }));
}

// The transfer is listed before it starts, so endTransfers can already find it while its first
// attempt is being set up. The lock is released before start(), which runs the attempt function
// and may report a failure at once. The list holds weak pointers, so it does not prolong a
// transfer, and expired entries are dropped on each call to keep it from growing.
MEVFLTRManager::Controlled MEVFLTRManager::started(
    std::shared_ptr<MEVFLTRControlledTransfer> transfer) {
  {
    std::lock_guard lock(sessionsMutex_);
    std::erase_if(controlled_, [](const auto& weak) { return weak.expired(); });
    controlled_.push_back(transfer);
  }
  transfer->start();
  return transfer;
}

// Every session gets the manager's engine here, so a new kind of transfer should take its
// configuration from this method and not build its own.
platform::net::URLSessionConfiguration MEVFLTRManager::sessionConfiguration() const {
  auto configuration = platform::net::URLSessionConfiguration::defaultConfiguration(fileManager);
  configuration.engine = engine_;
  return configuration;
}

std::shared_ptr<MEVFLTRPublisher> MEVFLTRManager::makePublisher() const {
  return std::make_shared<MEVFLTRPublisher>();
}

// Validates before creating directories, so refused input leaves nothing on disk. Errors go back
// as they are; the public callers map them to MEVFLTRException.
platform::Result<platform::net::URLRequest> MEVFLTRManager::prepareForDownload(
    const platform::URL& serverURL, const platform::URL& destination,
    const MEVFLTRHttpOptions& options) {
  if (auto valid = inputsValidator->validateTransferInputs(serverURL, destination); !valid) {
    return platform::fail(valid.error());
  }
  if (auto created = fileHelper->createParentDirectories(destination); !created) {
    return platform::fail(created.error());
  }
  return urlRequestHelper->setupRequest(serverURL, options);
}

platform::Result<MEVFLTRPreparedUpload> MEVFLTRManager::prepareForUpload(
    const platform::URL& fileURL, const platform::URL& serverURL,
    const MEVFLTRUploadOptions& uploadOptions, const MEVFLTRHttpOptions& httpOptions) {
  // A list of files takes over completely: fileURL is then neither cleaned nor checked.
  if (!uploadOptions.files.empty()) {
    return prepareForFilesUpload(serverURL, uploadOptions, httpOptions);
  }
  const platform::URL cleaned = fileHelper->removeDuplicateSlashes(fileURL);
  if (auto valid = inputsValidator->validateTransferInputs(serverURL, cleaned); !valid) {
    return platform::fail(valid.error());
  }
  // Checked before the request is built, so a missing file is reported as fileDoesNotExist and not
  // as a later failure to read it.
  if (!fileManager->fileExists(cleaned.path())) {
    return platform::fail(MEVFLTRException::fileDoesNotExist());
  }
  auto request = urlRequestHelper->setupRequest(serverURL, httpOptions);
  if (!request) return platform::fail(request.error());
  // A multipart body goes out from the caller's file, never written to a body file first.
  return urlRequestHelper->configureRequestForDirectUpload(std::move(*request), httpOptions,
                                                           uploadOptions, cleaned, *fileHelper);
}

// Each file passes the checks that the one file of an upload passes, in the order given.
platform::Result<MEVFLTRPreparedUpload> MEVFLTRManager::prepareForFilesUpload(
    const platform::URL& serverURL, const MEVFLTRUploadOptions& uploadOptions,
    const MEVFLTRHttpOptions& httpOptions) {
  // A copy, because the cleaned URLs are written back into the parts and the request must be built
  // from them, while the caller's options stay unchanged. The first bad file ends the loop: with
  // three files of which the second is missing, the result is fileDoesNotExist and the third is
  // not looked at.
  MEVFLTRUploadOptions cleanedOptions = uploadOptions;
  for (MEVFLTRUploadPart& part : cleanedOptions.files) {
    part.fileURL = fileHelper->removeDuplicateSlashes(part.fileURL);
    if (auto valid = inputsValidator->validateTransferInputs(serverURL, part.fileURL); !valid) {
      return platform::fail(valid.error());
    }
    if (!fileManager->fileExists(part.fileURL.path())) {
      return platform::fail(MEVFLTRException::fileDoesNotExist());
    }
  }
  auto request = urlRequestHelper->setupRequest(serverURL, httpOptions);
  if (!request) return platform::fail(request.error());
  return urlRequestHelper->configureRequestForFilesUpload(std::move(*request), httpOptions,
                                                          cleanedOptions, *fileHelper);
}

}  // namespace mev
