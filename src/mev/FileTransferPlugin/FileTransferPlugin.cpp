/*
 * Carries out the web application's file-transfer calls. invoke looks the method up by name in one
 * static table; downloads and uploads are first checked and gathered into a
 * TransferPreparationData, then run as a plain, controlled, tus or background transfer. The first
 * three start on the one manager this plug-in keeps and subscribe handlers made by
 * TransferHandlers, while a background transfer is queued with its call and handlers in
 * BackgroundTransfers, which must have been set before. Controlled and tus transfers keep a fixed
 * order: reserve a slot, start, subscribe, attach, with the slot released when the start fails.
 */
#include "mev/FileTransferPlugin/FileTransferPlugin.h"

#include <utility>

#include "mev/FileTransferPlugin/FileTransferManager.h"
#include "mev/FileTransferPlugin/SendError.h"
#include "mev/FileTransferPlugin/TransferControlOptions.h"
#include "mev/FileTransferPlugin/TransferHandlers.h"
#include "mev/FileTransferPlugin/TusUploadOptions.h"
#include "mev/FileTransferPlugin/UploadFilesOption.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRKeptTusUploads.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRPartialDownloads.h"
#include "mev/platform/foundation/Clock.h"
#include "mev/platform/json/JsonWriter.h"

namespace mev {

namespace {

using Call = std::shared_ptr<PluginCall>;
using Entry = void (FileTransferPlugin::*)(const Call&);
using platform::URL;
using platform::streams::Completion;

// Keeps what is announced about a method and what runs for it in one row, so that the two cannot
// drift apart.
struct Method {
  PluginMethodDescriptor descriptor;
  Entry entry;
};

// Built once, on first use. Both methodTable and invoke read it, so a new method needs just a row
// here and its entry point.
const std::vector<Method>& methods() {
  using enum PluginMethodDescriptor::ReturnType;
  static const std::vector<Method> table{
      {{"downloadFile", promise}, &FileTransferPlugin::downloadFile},
      {{"uploadFile", promise}, &FileTransferPlugin::uploadFile},
      {{"cancel", promise}, &FileTransferPlugin::cancel},
      {{"listTransfers", promise}, &FileTransferPlugin::listTransfers},
      {{"pause", promise}, &FileTransferPlugin::pause},
      {{"resume", promise}, &FileTransferPlugin::resume},
      {{"removeTransfer", promise}, &FileTransferPlugin::removeTransfer},
  };
  return table;
}

// Used for "readTimeout", which in turn is the default of "connectTimeout"; validateAndPrepare
// divides by 1000, so a call that names neither gets 60.
constexpr std::int64_t defaultTimeoutMilliseconds = 60000;
// Partial data of resumable downloads older than this is dropped when the first transfer starts.
constexpr double partialDataLifetimeSeconds = 7 * 24 * 3600.0;

// The local file of a transfer: "path", or for an upload the files of "files", the first of
// which stands for "path" where one file is named.
std::expected<std::pair<URL, std::vector<MEVFLTRUploadPart>>, FileTransferError> localFilesOf(
    const PluginCall& call, Action action) {
  // "files" counts for uploads alone; a download that carries it still needs "path".
  if (action == Action::upload && UploadFilesOption::given(call)) {
    auto files = UploadFilesOption::read(call);
    if (!files) return std::unexpected(files.error());
    // Copied before the list is moved into the result. front() relies on read returning at least
    // one file when it succeeds.
    URL first = files->front().fileURL;
    return std::pair{std::move(first), std::move(*files)};
  }
  auto pathText = call.textOption("path");
  if (!pathText) return std::unexpected(FileTransferError::invalidParameters("Path is required."));
  auto fileURL = URL::parse(*pathText);
  if (!fileURL) return std::unexpected(FileTransferError::invalidParameters("Path is invalid."));
  // The empty list marks a transfer of one file: uploadFile and validateAndPrepare test it to tell
  // the two forms apart.
  return std::pair{std::move(*fileURL), std::vector<MEVFLTRUploadPart>{}};
}

JsObject recordObject(const BackgroundTransferRecord& record) {
  JsObject object{{"id", record.id},
                  {"kind", actionName(record.kind)},
                  {"url", record.url},
                  {"path", record.path},
                  {"state", std::string(BackgroundTransferRecord::stateName(record.state))},
                  {"bytes", record.bytes},
                  {"total", record.total},
                  {"priority", std::int64_t{record.priority}},
                  {"segments", std::int64_t{record.segments}}};
  // "error" is present only when the record holds a code, so a web app can test for the key; a
  // missing message becomes "".
  if (record.errorCode) {
    object["error"] =
        JsObject{{"code", *record.errorCode}, {"message", record.errorMessage.value_or("")}};
  }
  return object;
}

// True when no option asks for more than a simple transfer; 0 and 1 segments both count as one.
// startControlled sends such a call without an id to startPlain, which does not receive the
// control options. A new option must therefore be tested here too, or it would be ignored when it
// is the only one given.
bool isPlain(const MEVFLTRTransferControl& control) {
  return !control.resume && control.retry.count == 0 && !control.checksum &&
         !control.maxBytesPerSecond && !control.stall && control.segments <= 1;
}

}  // namespace

// Without a bridge the handlers get an empty weak pointer. scriptName may be called here although
// it is virtual: during construction the call resolves to this class's version, which returns a
// function-local static.
FileTransferPlugin::FileTransferPlugin(std::shared_ptr<const platform::FileManager> fileManager)
    : fileManager_(std::move(fileManager)),
      handlers_(std::make_shared<TransferHandlers>(std::weak_ptr<Bridge>(), scriptName(),
                                                   platform::currentMediaTime)) {}

FileTransferPlugin::FileTransferPlugin(std::shared_ptr<Bridge> bridge, std::string pluginId,
                                       std::string pluginName,
                                       std::shared_ptr<const platform::FileManager> fileManager)
    : FileTransferPlugin(std::move(bridge), std::move(pluginId), std::move(pluginName),
                         std::move(fileManager), platform::currentMediaTime) {}

// BridgePlugin::bridge() is spelled out because the parameter of the same name hides it and has
// already been moved from. The clock goes to the handlers only; the clean-up in manager() reads
// the wall clock itself.
FileTransferPlugin::FileTransferPlugin(std::shared_ptr<Bridge> bridge, std::string pluginId,
                                       std::string pluginName,
                                       std::shared_ptr<const platform::FileManager> fileManager,
                                       MediaClock clock)
    : BridgePlugin(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      fileManager_(std::move(fileManager)),
      handlers_(std::make_shared<TransferHandlers>(BridgePlugin::bridge(), scriptName(),
                                                   std::move(clock))) {}

const std::string& FileTransferPlugin::registrationId() const {
  static const std::string id = "FileTransferPlugin";
  return id;
}

const std::string& FileTransferPlugin::scriptName() const {
  static const std::string name = "FileTransfer";
  return name;
}

const std::vector<PluginMethodDescriptor>& FileTransferPlugin::methodTable() const {
  // The lambda runs once and copies the descriptors out of methods(), keeping the order of its
  // rows.
  static const std::vector<PluginMethodDescriptor> table = [] {
    std::vector<PluginMethodDescriptor> descriptors;
    for (const Method& method : methods()) descriptors.push_back(method.descriptor);
    return descriptors;
  }();
  return table;
}

// Names must match exactly. False means that no entry point ran and the call is untouched; true
// says only that one ran, not that the transfer worked, since failures are reported through the
// call.
bool FileTransferPlugin::invoke(const std::string& methodName, const Call& call) {
  for (const Method& method : methods()) {
    if (method.descriptor.name == methodName) {
      (this->*method.entry)(call);
      return true;
    }
  }
  return false;
}

// --- Entry points ------------------------------------------------------------------------------

void FileTransferPlugin::downloadFile(const Call& call) {
  auto prepared = validateAndPrepare(*call, Action::download);
  if (!prepared) {
    // Source comes before target: for a download the URL is the source and the path the target,
    // for an upload the other way round.
    return sendError(*call, prepared.error(), call->textOption("url"), call->textOption("path"));
  }
  startControlled(call, Action::download, std::move(*prepared));
}

void FileTransferPlugin::uploadFile(const Call& call) {
  auto prepared = validateAndPrepare(*call, Action::upload);
  if (!prepared) {
    return sendError(*call, prepared.error(), call->textOption("path"), call->textOption("url"));
  }
  // There are three outcomes: an error, no tus options at all (`*tus` is empty), or options to use
  // (`**tus`). An ordinary upload is the second and must not be taken for a failure.
  auto tus = TusUploadOptions::read(*call);
  if (!tus) return sendError(*call, tus.error(), call->textOption("path"), call->textOption("url"));
  if (*tus && !prepared->files.empty()) {
    // A tus upload sends one file's bytes as they are; several files make a multipart form.
    return sendError(*call,
                     FileTransferError::invalidParameters(
                         "The option 'files' cannot be used with the 'tus' protocol."),
                     std::nullopt, call->textOption("url"));
  }
  // A background tus upload is queued like any background transfer, which starts it as tus.
  if (*tus && !call->flagOption("background", false)) {
    return startTus(call, std::move(*prepared), std::move(**tus));
  }
  startControlled(call, Action::upload, std::move(*prepared));
}

void FileTransferPlugin::cancel(const Call& call) {
  auto id = requiredId(call);
  if (!id) return;
  const bool terminate = call->flagOption("terminate", false);
  // Running transfers are asked first and the background queue only when none of them was
  // cancelled. `terminate` reaches just the running ones. When neither cancels anything the call
  // still resolves, with "cancelled": false.
  bool cancelled = handlers_->running().cancel(*id, terminate);
  if (!cancelled && background_) cancelled = background_->cancel(*id);
  call->resolve({{"cancelled", cancelled}});
}

void FileTransferPlugin::listTransfers(const Call& call) {
  JsArray transfers;
  // Only background transfers are listed; without a queue the call resolves with an empty array
  // rather than failing.
  if (background_) {
    for (const BackgroundTransferRecord& record : background_->list()) {
      transfers.emplace_back(recordObject(record));
    }
  }
  call->resolve({{"transfers", std::move(transfers)}});
}

void FileTransferPlugin::pause(const Call& call) {
  auto id = requiredId(call);
  if (!id) return;
  // Only the background queue is asked, not the running transfers. Where there is no queue the
  // short circuit gives false, so the call resolves and is not rejected; resume and removeTransfer
  // work the same way.
  call->resolve({{"paused", background_ && background_->pause(*id)}});
}

void FileTransferPlugin::resume(const Call& call) {
  auto id = requiredId(call);
  if (!id) return;
  call->resolve({{"resumed", background_ && background_->resume(*id)}});
}

void FileTransferPlugin::removeTransfer(const Call& call) {
  auto id = requiredId(call);
  if (!id) return;
  call->resolve({{"removed", background_ && background_->remove(*id)}});
}

// When this returns nothing, the error has already been sent for the call, so the entry points
// just return and must not answer again.
std::optional<std::string> FileTransferPlugin::requiredId(const Call& call) {
  auto id = call->textOption("id");
  if (!id || id->empty()) {
    sendError(*call,
              FileTransferError::invalidParameters("The option 'id' must be a non-empty string."),
              std::nullopt, std::nullopt);
    return std::nullopt;
  }
  return id;
}

void FileTransferPlugin::setBackgroundTransfers(std::shared_ptr<BackgroundTransfers> background) {
  background_ = std::move(background);
  // The window is registered only when the bridge still exists and a queue was given. Passing null
  // leaves the plug-in without a queue, and startBackground then refuses.
  if (auto linked = bridge(); linked && background_) background_->addWindow(linked);
}

void FileTransferPlugin::onEndOfInput() {
  // The bridge's address tells the queue whose paused calls are meant, the same pointer
  // startBackground stores with each caller; `linked` keeps the bridge alive during the call.
  auto linked = bridge();
  if (background_ && linked) background_->rejectPausedCalls(linked.get());
}

FileTransferPlugin::~FileTransferPlugin() {
  // Before the handles go: the transfers still running settle their calls through them.
  endTransfers();
}

void FileTransferPlugin::onWindowClosed() {
  // Covers the transfers that hold a slot. Plain ones have none, so endTransfers has to follow.
  // The background queue is not touched here.
  handlers_->running().cancelAll();
  endTransfers();
}

// A call without an id or any control option runs exactly as before there were any; it has no id
// to cancel it by, and only its window's end or the host's stops it.
void FileTransferPlugin::startPlain(const Call& call, Action action,
                                    TransferPreparationData prepared) {
  const bool download = action == Action::download;
  MEVFLTRManager::Outcome publisher;
  if (download) {
    publisher = manager()->downloadFile(prepared.serverURL, prepared.fileURL, prepared.httpOptions);
  } else {
    publisher = manager()->uploadFile(prepared.fileURL, prepared.serverURL,
                                      uploadOptions(*call, prepared), prepared.httpOptions);
  }
  // A transfer that could not start has no publisher to report through, so the failure is sent
  // here, with URL and path as the caller wrote them.
  if (!publisher) {
    return sendError(*call, publisher.error(), call->textOption(download ? "url" : "path"),
                     call->textOption(download ? "path" : "url"));
  }
  const std::string server = prepared.serverURL.absoluteString();
  const std::string file = prepared.fileURL.absoluteString();
  // Subscribing after the start loses nothing, because the manager's publishers hold back what
  // comes earlier. The handlers get no id and no slot, as nothing was reserved.
  handlers_->subscribe(**publisher,
                       handleReceiveValue(call, action, server, prepared.fileURL.path(),
                                          prepared.shouldTrackProgress),
                       handleCompletion(call, download ? server : file, download ? file : server));
}

// Options are read in the order id, control, background, and the first error ends the call. All of
// this happens before a slot is reserved, so these early returns have nothing to release.
void FileTransferPlugin::startControlled(const Call& call, Action action,
                                         TransferPreparationData prepared) {
  const bool download = action == Action::download;
  // Where the bytes come from and go to, as the caller wrote them.
  auto source = call->textOption(download ? "url" : "path");
  auto target = call->textOption(download ? "path" : "url");
  auto id = TransferControlOptions::readId(*call);
  if (!id) return sendError(*call, id.error(), source, target);
  auto control = TransferControlOptions::read(*call, action);
  if (!control) return sendError(*call, control.error(), source, target);
  auto background = TransferControlOptions::readBackground(*call, *id);
  if (!background) return sendError(*call, background.error(), source, target);
  // `**id` is read unchecked: this counts on readBackground giving a value only when the call has
  // an id. The test comes before the plain one and before any slot is reserved, as a background
  // transfer uses neither.
  if (*background) return startBackground(call, action, prepared, **id, (*background)->priority);
  // An id alone is enough to need a slot, since cancel finds the transfer by it, even when no
  // control option is set.
  if (!*id && isPlain(*control)) return startPlain(call, action, std::move(prepared));
  // Resumable downloads to one file would share its partial data: one at a time.
  std::optional<std::string> resumedTo;
  if (download && control->resume) {
    // The path is normalised before it serves as the key, so "/a//b" and "/a/b" count as the same
    // destination. Other transfers leave it empty and claim no destination.
    resumedTo = manager()->fileHelper->removeDuplicateSlashes(prepared.fileURL).path();
  }
  // The process's engine holds what every window's resumable downloads are writing.
  auto linked = bridge();
  auto engine = linked ? linked->transferEngine() : nullptr;
  // Reserved before the start, so that of two calls with the same id, or resumable downloads to
  // the same file, the second is refused before it transfers anything. Without a bridge or an
  // engine, null is passed for the shared destinations.
  auto slot = handlers_->running().reserve(*id, resumedTo,
                                           engine ? engine->resumableDestinations() : nullptr);
  if (!slot && slot.error() == RunningTransfers::Refusal::destination) {
    return sendError(*call,
                     FileTransferError::invalidParameters("A download to '" + target.value_or("") +
                                                          "' is already running."),
                     source, target);
  }
  // Each refusal other than `destination` is reported as an id in use, and `**id` counts on that
  // refusal coming only for a call that has an id.
  if (!slot) {
    return sendError(*call,
                     FileTransferError::invalidParameters("A transfer with the id '" + **id +
                                                          "' is already running."),
                     source, target);
  }

  MEVFLTRManager::Controlled transfer;
  if (download) {
    transfer = manager()->startDownload(prepared.serverURL, prepared.fileURL, prepared.httpOptions,
                                        *control);
  } else {
    transfer =
        manager()->startUpload(prepared.fileURL, prepared.serverURL, uploadOptions(*call, prepared),
                               prepared.httpOptions, *control);
  }
  if (!transfer) {
    // Without this the id, and the destination of a resumable download, would stay taken although
    // nothing runs, and a retry would be refused.
    handlers_->running().release(*slot);
    return sendError(*call, transfer.error(), source, target);
  }
  const std::string server = prepared.serverURL.absoluteString();
  const std::string file = prepared.fileURL.absoluteString();
  // The completion handler gets the slot as well. A short transfer may finish before attach is
  // reached, so the handler can have dealt with the slot by then.
  handlers_->subscribe(
      *(*transfer)->publisher(),
      handleReceiveValue(call, action, server, prepared.fileURL.path(),
                         prepared.shouldTrackProgress, *id, *slot),
      handleCompletion(call, download ? server : file, download ? file : server, *slot));
  // Until here the slot is a bare reservation; this adds the transfer itself.
  handlers_->running().attach(*slot, *transfer);
}

// Follows the order of startControlled but has no plain or background branch: uploadFile keeps
// background calls away, and also calls with "files". A slot is reserved even without an id. The
// upload options "chunkedMode", "mimeType" and "fileKey" are not read on this way.
void FileTransferPlugin::startTus(const Call& call, TransferPreparationData prepared,
                                  MEVFLTRTusOptions tus) {
  auto source = call->textOption("path");
  auto target = call->textOption("url");
  auto id = TransferControlOptions::readId(*call);
  if (!id) return sendError(*call, id.error(), source, target);
  auto control = TransferControlOptions::read(*call, Action::upload);
  if (!control) return sendError(*call, control.error(), source, target);
  // No destination is given, because an upload writes no local file that two transfers could
  // share.
  auto slot = handlers_->running().reserve(*id);
  if (!slot) {
    return sendError(*call,
                     FileTransferError::invalidParameters("A transfer with the id '" + **id +
                                                          "' is already running."),
                     source, target);
  }
  auto transfer = manager()->startTusUpload(prepared.fileURL, prepared.serverURL, tus,
                                            prepared.httpOptions, *control);
  if (!transfer) {
    // Frees the id again, so that the caller can retry with it.
    handlers_->running().release(*slot);
    return sendError(*call, transfer.error(), source, target);
  }
  const std::string server = prepared.serverURL.absoluteString();
  handlers_->subscribe(*(*transfer)->publisher(),
                       handleReceiveValue(call, Action::upload, server, prepared.fileURL.path(),
                                          prepared.shouldTrackProgress, *id, *slot),
                       handleCompletion(call, prepared.fileURL.absoluteString(), server, *slot));
  handlers_->running().attach(*slot, *transfer);
}

// Starts nothing itself: it fills a record, pairs it with the call's handlers and queues both.
// `prepared` serves only the handlers here; the record keeps URL and path as the caller wrote
// them.
void FileTransferPlugin::startBackground(const Call& call, Action action,
                                         const TransferPreparationData& prepared,
                                         const std::string& id, int priority) {
  const bool download = action == Action::download;
  const std::string source = call->textOption(download ? "url" : "path").value_or("");
  const std::string target = call->textOption(download ? "path" : "url").value_or("");
  if (!background_) {
    return sendError(
        *call, FileTransferError::invalidParameters("Background transfers are not available here."),
        source, target);
  }
  BackgroundTransferRecord record;
  record.id = id;
  record.kind = action;
  record.url = call->textOption("url").value_or("");
  record.path = call->textOption("path").value_or("");
  record.priority = priority;
  // Of the control options only this count and the priority become fields of the record. The
  // others, checked in startControlled, go along inside `record.options`.
  record.segments = static_cast<int>(call->intOption("segments", 1));
  // The whole call, so that a restarted host prepares the transfer as this one did.
  platform::json::JsonWriter(record.options).object(call->options().value_or(JsObject{}));

  const std::string server = prepared.serverURL.absoluteString();
  const std::string file = prepared.fileURL.absoluteString();
  auto linked = bridge();
  // The handlers get the id but no slot, since a background transfer is not entered among the
  // running ones; that is why cancel has to ask the queue separately. The bridge goes in as a bare
  // pointer and may be null.
  BackgroundTransfers::Caller caller{
      call,
      handlers_->valueHandler(call, action, server, prepared.fileURL.path(),
                              prepared.shouldTrackProgress, id, std::nullopt),
      handlers_->completionHandler(call, download ? server : file, download ? file : server,
                                   std::nullopt),
      linked.get(),
      source,
      target};
  // A returned value means refusal, an empty one that the transfer was accepted. `record` and
  // `caller` have been moved from either way, so the error is sent with the local copies of source
  // and target.
  if (auto refused = background_->enqueue(std::move(record), std::move(caller))) {
    sendError(*call, *refused, source, target);
  }
}

// --- Preparation -------------------------------------------------------------------------------

std::expected<TransferPreparationData, FileTransferError> FileTransferPlugin::validateAndPrepare(
    const PluginCall& call, Action action) {
  // The URL is checked before the local file, so a call with neither fails with number 5, not 4.
  // An absent URL and one that cannot be parsed share that number but differ in message.
  auto urlText = call.textOption("url");
  if (!urlText) return std::unexpected(FileTransferError::invalidServerUrl());
  auto serverURL = URL::parse(*urlText);
  if (!serverURL) return std::unexpected(FileTransferError::invalidServerUrl(*urlText));
  auto local = localFilesOf(call, action);
  if (!local) return std::unexpected(local.error());

  const bool shouldTrackProgress = call.flagOption("progress", false);
  const JsObject headers = call.objectOption("headers").value_or(JsObject{});
  const JsObject params = call.objectOption("params").value_or(JsObject{});
  std::string method = call.textOption("method", action == Action::upload ? "POST" : "GET");
  MEVFLTRHttpOptions::Params requestParams = extractParams(params);
  MEVFLTRHttpOptions::Headers requestHeaders = extractHeaders(headers);
  const std::int64_t readTimeout = call.intOption("readTimeout", defaultTimeoutMilliseconds);
  // A single timeout reaches the HTTP options: "connectTimeout" if given, otherwise "readTimeout".
  // The division drops the rest: 5000 with a "readTimeout" of 30000 gives 5, and 1999 gives 1.
  const std::int64_t timeout = call.intOption("connectTimeout", readTimeout) / 1000;
  const bool disableRedirects = call.flagOption("disableRedirects", false);
  const bool shouldEncodeUrlParams = call.flagOption("shouldEncodeUrlParams", true);

  TransferPreparationData prepared{
      std::move(*serverURL), std::move(local->first), shouldTrackProgress,
      MEVFLTRHttpOptions(std::move(method), std::move(requestParams), std::move(requestHeaders),
                         timeout, disableRedirects, shouldEncodeUrlParams),
      std::move(local->second)};
  // A list of files can only be sent as a multipart form, so the call's other options are checked
  // against that here, before anything starts.
  if (!prepared.files.empty()) {
    if (auto multipart = UploadFilesOption::checkMultipart(call, prepared.httpOptions);
        !multipart) {
      return std::unexpected(multipart.error());
    }
  }
  return prepared;
}

// Each value becomes a list of strings, and whatever is not a string is dropped. {"a": "1", "b":
// ["x", 2, "y"], "c": [3], "d": 5} gives a: ["1"] and b: ["x", "y"].
MEVFLTRHttpOptions::Params FileTransferPlugin::extractParams(const JsObject& from) {
  MEVFLTRHttpOptions::Params params;
  for (const auto& [key, value] : from) {
    if (const std::string* text = value.asString()) {
      params[key] = {*text};
    } else if (const JsArray* array = value.asArray()) {
      std::vector<std::string> texts;
      for (const JsValue& element : *array) {
        if (const std::string* text = element.asString()) texts.push_back(*text);
      }
      // An array without a single string leaves its key out, so no parameter with an empty list is
      // made.
      if (!texts.empty()) params[key] = std::move(texts);
    }
  }
  return params;
}

// The request parameters go along as form fields as well. A multipart body is the only body an
// upload built from them would send (the parameter body of the request is never sent), and the
// library places form fields in nothing else, so raw, streamed and caller-typed uploads are
// unchanged.
MEVFLTRUploadOptions FileTransferPlugin::uploadOptions(const PluginCall& call,
                                                       const TransferPreparationData& prepared) {
  MEVFLTRUploadOptions options(call.flagOption("chunkedMode", false), call.textOption("mimeType"),
                               call.textOption("fileKey", "file"), prepared.httpOptions.params);
  // Empty for an upload of one file, which the manager receives as an argument of its own.
  options.files = prepared.files;
  return options;
}

MEVFLTRHttpOptions::Headers FileTransferPlugin::extractHeaders(const JsObject& from) {
  MEVFLTRHttpOptions::Headers headers;
  for (const auto& [key, value] : from) {
    // A header whose value is not a string is left out without an error: {"X-Count": 3} sends no
    // such header.
    if (const std::string* text = value.asString()) headers[key] = *text;
  }
  return headers;
}

// --- Handlers ----------------------------------------------------------------------------------

FileTransferPlugin::ValueHandler FileTransferPlugin::handleReceiveValue(
    std::shared_ptr<PluginCall> call, Action type, std::string url, std::string path,
    bool shouldTrackProgress) {
  // Neither id nor slot: this form serves plain transfers, which cannot be cancelled by id.
  return handleReceiveValue(std::move(call), type, std::move(url), std::move(path),
                            shouldTrackProgress, std::nullopt, std::nullopt);
}

FileTransferPlugin::ValueHandler FileTransferPlugin::handleReceiveValue(
    std::shared_ptr<PluginCall> call, Action type, std::string url, std::string path,
    bool shouldTrackProgress, std::optional<std::string> id,
    std::optional<RunningTransfers::Slot> slot) {
  return handlers_->valueHandler(std::move(call), type, std::move(url), std::move(path),
                                 shouldTrackProgress, std::move(id), slot);
}

FileTransferPlugin::CompletionHandler FileTransferPlugin::handleCompletion(
    std::shared_ptr<PluginCall> call, std::string source, std::string target) {
  // Without a slot the completion handler has no reservation to deal with.
  return handleCompletion(std::move(call), std::move(source), std::move(target), std::nullopt);
}

FileTransferPlugin::CompletionHandler FileTransferPlugin::handleCompletion(
    std::shared_ptr<PluginCall> call, std::string source, std::string target,
    std::optional<RunningTransfers::Slot> slot) {
  return handlers_->completionHandler(std::move(call), std::move(source), std::move(target), slot);
}

// --- Private -----------------------------------------------------------------------------------

std::shared_ptr<MEVFLTRManager> FileTransferPlugin::makeManager() const {
  // The process's transfer engine, when the host made the bridge with one.
  auto linked = bridge();
  // The plug-in passes its bridge's engine on, and null when there is no bridge; null is also the
  // default of the manager's constructor.
  return std::make_shared<FileTransferManager>(fileManager_,
                                               linked ? linked->transferEngine() : nullptr);
}

void FileTransferPlugin::onApplicationWillTerminate() {
  endTransfers();
}

// Reads manager_ directly instead of calling manager(), so that closing a window that never
// transferred anything does not create a manager and run its clean-up. The pointer stays set, so a
// closed window that is then destroyed comes through here twice with the same manager.
void FileTransferPlugin::endTransfers() {
  std::shared_ptr<MEVFLTRManager> manager;
  {
    std::lock_guard lock(managerMutex_);
    // Only the pointer is copied under the lock. Ending transfers settles their calls, and doing
    // that with the mutex held would block other threads in manager() and could deadlock if a
    // handler came back to it.
    manager = manager_;
  }
  if (manager) manager->endTransfers();
}

// Creates the manager on first use and hands out the same one from then on. The clean-up runs
// under the lock and before the return, so no transfer of this plug-in can start while old data is
// still being removed.
std::shared_ptr<MEVFLTRManager> FileTransferPlugin::manager() {
  std::lock_guard lock(managerMutex_);
  if (!manager_) {
    manager_ = makeManager();
    // The clean-up works on files, so without a file manager it is skipped and the manager is
    // still returned.
    if (fileManager_) {
      const MEVFLTRPartialDownloads partials(fileManager_);
      // The lifetime is 7 * 24 * 3600 = 604800 seconds, counted back from the wall clock; the kept
      // tus uploads below get the same limit.
      partials.removeOlderThan(partialDataLifetimeSeconds, platform::wallClockNow());
      // The limit here is a point in time, the start of this process, and not an age as in the
      // calls around it.
      partials.removeAbandonedBodies(platform::processStartTime());
      MEVFLTRKeptTusUploads(fileManager_)
          .removeOlderThan(partialDataLifetimeSeconds, platform::wallClockNow());
    }
  }
  return manager_;
}

}  // namespace mev
