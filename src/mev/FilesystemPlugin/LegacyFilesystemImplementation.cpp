/*
 * Downloads a URL into a directory of the sandbox and settles the plug-in call with the location
 * of the written file. The options are checked first, then a request and a session with one
 * download task are made. The completion handler, called directly or through the progress
 * delegate, resolves the destination again and moves the temporary file there. Sessions are kept
 * so that `endDownloads` can cut them, and a flag guarded by the same mutex as the start of a task
 * makes later downloads end at once.
 */
#include "mev/FilesystemPlugin/LegacyFilesystemImplementation.h"

#include <utility>
#include <vector>

#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/PercentEncoding.h"
#include "mev/platform/foundation/SandboxDirectory.h"
#include "mev/platform/http/BridgeHttpHelper.h"
#include "mev/platform/http/BridgeHttpRequestBuilder.h"
#include "mev/platform/http/BridgeLogger.h"
#include "mev/platform/http/InstanceConfiguration.h"
#include "mev/platform/net/URLError.h"
#include "mev/platform/net/URLSession.h"

namespace mev {

namespace {

using platform::AnyError;
using platform::LogLevel;
using platform::URL;
using platform::http::BridgeLogger;

constexpr double defaultTimeoutMilliseconds = 600000;

bool isSuccessStatus(int status) {
  return status >= 200 && status <= 299;
}

// The bridge's logger, from its instance configuration; without a bridge nothing is logged.
BridgeLogger loggerOf(const std::shared_ptr<InstanceConfiguration>& config) {
  return config ? config->logger() : BridgeLogger(nullptr);
}

}  // namespace

LegacyFilesystemImplementation::LegacyFilesystemImplementation(
    std::shared_ptr<const platform::FileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

// --- Starting a download ------------------------------------------------------------------------

platform::Result<void> LegacyFilesystemImplementation::downloadFile(
    const std::shared_ptr<PluginCall>& call, Emitter emitter,
    std::shared_ptr<InstanceConfiguration> config) const {
  std::string directory = call->textOption("directory", "DOCUMENTS");
  auto path = call->textOption("path");
  if (!path) {
    call->reject("Invalid file path");
    return {};
  }
  // Only tests that the path resolves, before anything is sent; the location found is dropped,
  // because `handleDownload` looks it up afresh.
  if (!destination(*fileManager_, directory, *path)) {
    call->reject("Invalid file path");
    return {};
  }
  auto url = call->textOption("url");
  // Errors leave this method in two ways: a returned failure means the call is still unsettled,
  // while an empty result means it was rejected here or is left to the handler.
  if (!url) return platform::fail(platform::net::urlError(platform::URLErrorCode::badURL));
  std::string method = call->textOption("method", "GET");
  JsObject headers = call->objectOption("headers").value_or(JsObject{});
  JsObject params = call->objectOption("params").value_or(JsObject{});
  auto connectTimeout = call->realOption("connectTimeout");
  auto readTimeout = call->realOption("readTimeout");

  std::string urlText = normalizedURLText(*url);
  bool progress = call->flagOption("progress", false);

  platform::http::BridgeHttpRequestBuilder builder(config);
  if (auto set = builder.setUrl(urlText); !set) return set;
  builder.setMethod(method);
  if (auto set = builder.setUrlParams(params, true); !set) return set;
  builder.openConnection();
  auto request = builder.build();
  if (!request) return platform::fail(request.error());
  request->setRequestHeaders(headers);
  request->setTimeout(timeoutSeconds(connectTimeout, readTimeout));

  // A body that can't be set rejects the call here, with the error's domain as its code, whereas
  // the builder's failures above are returned.
  if (const JsValue* data = call->rawOption("data")) {
    if (auto set = request->setRequestBody(*data); !set) {
      call->reject(set.error().localizedDescription(), set.error().domain(), set.error());
      return {};
    }
  }
  platform::net::URLRequest urlRequest = request->getUrlRequest();

  // The handler takes its own copy of this record and no `this`, so finishing a transfer doesn't
  // touch the members of this object.
  Download download{call, urlText, config, directory, *path, fileManager_};
  auto handler = [download](std::optional<URL> location,
                            std::shared_ptr<const platform::net::HTTPURLResponse> response,
                            std::optional<AnyError> error) {
    handleDownload(download, std::move(location), std::move(response), std::move(error));
  };
  // The body waits in the container's temporary directory, on the sandbox's own disk, never in
  // the machine's.
  auto configuration = platform::net::URLSessionConfiguration::defaultConfiguration(fileManager_);
  configuration.engine = engineFor(config.get());
  std::shared_ptr<platform::net::URLSession> session;
  std::shared_ptr<platform::net::URLSessionDownloadTask> task;
  if (progress) {
    // The task gets no handler of its own in this branch: the delegate receives it, so both
    // branches hand the outcome to `handleDownload`.
    auto delegate = std::make_shared<ProgressDelegate>(handler, std::move(emitter));
    session = platform::net::URLSession::make(std::move(configuration), delegate);
    task = session->downloadTask(std::move(urlRequest));
  } else {
    session = platform::net::URLSession::make(std::move(configuration), nullptr);
    task = session->downloadTask(std::move(urlRequest), handler);
  }
  // Held over the start, the test of `ended_` and the keeping of the session. `endDownloads` sets
  // the flag under this mutex before it ends the kept sessions, so a download is either kept by
  // then or sees the flag and cuts itself; without the lock one could be kept too late and run on.
  std::unique_lock lock(endMutex_);
  task->resume();
  // Must follow the creation of the task, since an invalidated session takes no new ones; the task
  // already started still runs to its end.
  session->finishTasksAndInvalidate();
  if (ended_) {
    lock.unlock();
    // The window or the host has ended: cut at once, settled on the session's queue.
    session->invalidateAndCancel();
    return {};
  }
  // Kept until it has ended, so that the plug-in's end can cut it.
  sessions_.keep(std::move(session));
  return {};
}

// Prefers the configuration's engine. Without one, an engine is made on first need and shared by
// the later downloads of this object; the mutex keeps two callers from both making it.
std::shared_ptr<platform::net::TransferEngine> LegacyFilesystemImplementation::engineFor(
    const InstanceConfiguration* config) const {
  if (config && config->transferEngine()) return config->transferEngine();
  std::lock_guard lock(ownEngineMutex_);
  if (!ownEngine_) ownEngine_ = std::make_unique<platform::net::OwnedTransferEngine>();
  return ownEngine_->engine();
}

// The flag comes first, because a download starting between the two steps would otherwise be
// missed by `endAll`. The sessions are ended outside the lock, so a start waiting for the mutex
// isn't held up meanwhile.
void LegacyFilesystemImplementation::endDownloads() {
  {
    std::lock_guard lock(endMutex_);
    ended_ = true;
  }
  sessions_.endAll();
}

// Encodes only text that decoding leaves unchanged, so that existing escapes aren't encoded twice:
// "/a b" becomes "/a%20b", while "/a%20b" decodes to something else and is kept. Mixed text such
// as "/a%20b c" is kept too, with its space, as is text that can't be decoded.
std::string LegacyFilesystemImplementation::normalizedURLText(std::string_view text) {
  auto decoded = platform::removingPercentEncoding(text);
  if (!decoded || *decoded != text) return std::string(text);
  return platform::percentEncode(text, platform::AllowedCharacters::urlQueryAllowed);
}

// Takes milliseconds and gives seconds; the connect timeout wins over the read timeout, and they
// are never added. Connect 5000 with read 20000 gives 5.0, read 20000 alone gives 20.0, and
// neither gives 600.0.
double LegacyFilesystemImplementation::timeoutSeconds(std::optional<double> connectTimeout,
                                                      std::optional<double> readTimeout) {
  return connectTimeout.value_or(readTimeout.value_or(defaultTimeoutMilliseconds)) / 1000.0;
}

// Names are compared exactly, so "cache" or an unknown name leads to the documents directory.
// `front()` relies on the file manager giving at least one URL.
URL LegacyFilesystemImplementation::baseDirectory(const platform::FileManager& fileManager,
                                                  const std::string& directory) {
  auto kind = directory == "CACHE"     ? platform::SearchPathDirectory::caches
              : directory == "LIBRARY" ? platform::SearchPathDirectory::library
                                       : platform::SearchPathDirectory::documents;
  return fileManager.urls(kind).front();
}

std::optional<URL> LegacyFilesystemImplementation::destination(
    const platform::FileManager& fileManager, const std::string& directory,
    const std::string& path) {
  if (!platform::SandboxDirectory::validatePath(path)) return std::nullopt;
  URL base = baseDirectory(fileManager, directory).sandboxed();
  // The containment primitive resolves the path as the kernel walks it and names where it
  // leads; the file goes there, reached below the directory's descriptor when it is written.
  auto target = fileManager.resolvedLocation(base.appendingPathComponent(path));
  // An absent or empty path inside the sandbox is refused, so a result always names something
  // below the sandbox directory and never the directory itself.
  if (!target || target->pathInSandbox().value_or("").empty()) return std::nullopt;
  return *target;
}

// --- Finishing a download -----------------------------------------------------------------------

void LegacyFilesystemImplementation::handleDownload(
    const Download& download, std::optional<URL> location,
    std::shared_ptr<const platform::net::HTTPURLResponse> response, std::optional<AnyError> error) {
  PluginCall& call = *download.call;
  // Outcomes are logged at info, the steps between at debug.
  const BridgeLogger log = loggerOf(download.config);
  // Tested before the response and the location, so a transfer that failed is rejected even when
  // either of them came with it.
  if (error) {
    log.print(LogLevel::info, {"Error on download file", location, response, error});
    call.reject(error->localizedDescription(), "DOWNLOAD", *error);
    return;
  }
  if (response) {
    // An error page arrives as a body like any other; without this test the page of a 404 would be
    // stored as the file. With no response at all, the location alone decides.
    if (!isSuccessStatus(response->statusCode())) {
      log.print(LogLevel::info, {"Error downloading file:", download.urlText, response});
      call.reject("Error downloading file: " + download.urlText, "DOWNLOAD");
      return;
    }
    platform::http::BridgeHttpHelper::setCookiesFromResponse(*response, download.config);
  }
  if (!location) {
    call.reject("Unable to get file after downloading");
    return;
  }
  // Looked up again: the directory may have changed while the body was on its way.
  const platform::FileManager& fileManager = *download.fileManager;
  auto destination =
      LegacyFilesystemImplementation::destination(fileManager, download.directory, download.path);
  if (!destination) {
    call.reject("Invalid file path");
    return;
  }
  log.print(LogLevel::debug,
            {"Attempting to write to file destination: " + destination->absoluteString()});

  URL parent = destination->deletingLastPathComponent();
  bool parentIsDirectory = false;
  // A plain file in the parent's place also takes this branch, so the error of creating the
  // directory ends the download before the move.
  if (!fileManager.fileExists(parent, parentIsDirectory) || !parentIsDirectory) {
    if (auto created = fileManager.createDirectory(parent, true); !created) {
      return rejectUnableToDownload(call, created.error());
    }
  }
  bool isDirectory = false;
  // The call on the left fills `isDirectory`, so the order matters. A directory at the destination
  // doesn't count as a file, and the move then runs in the mode that replaces nothing.
  const bool fileThere = fileManager.fileExists(*destination, isDirectory) && !isDirectory;
  if (fileThere) {
    log.print(LogLevel::debug, {"File already exists. Attempting to remove file before writing."});
  }
  // A file there is replaced by rename(2), never removed first: when the move fails, it stays.
  const auto existing =
      fileThere ? platform::ExistingDestination::replaceFile : platform::ExistingDestination::fail;
  if (auto moved = fileManager.moveItem(*location, *destination, existing); !moved) {
    return rejectUnableToDownload(call, moved.error());
  }
  log.print(LogLevel::info, {"Downloaded file successfully! " + destination->absoluteString()});
  call.setKeepAlive(false);
  call.resolve(JsObject{{"path", destination->absoluteString()}});
}

// Shared by the directory and the move step: the cause goes into the message, while the code stays
// "DOWNLOAD", as for a failed transfer or a bad status.
void LegacyFilesystemImplementation::rejectUnableToDownload(PluginCall& call,
                                                            const AnyError& failure) {
  call.reject("Unable to download file: " + failure.localizedDescription(), "DOWNLOAD", failure);
}

}  // namespace mev
