/*
 * Takes the bridge's calls by method name and sends them to the code that does the work. invoke
 * searches one table, which also supplies the descriptors given to the bridge. Path operations are
 * resolved to URLs, checked against a rule about the sandbox directory itself, and run by a fresh
 * executor. Handles, hashes, disk space and archives are given the plugin's worker pool. The file
 * service and the legacy download part are set up by onLoad, or by the first call that finds them
 * absent; closing the window ends downloads, workers and watches.
 */
#include "mev/FilesystemPlugin/FilesystemPlugin.h"

#include <utility>

#include "mev/FilesystemPlugin/ArchiveCompression.h"
#include "mev/FilesystemPlugin/ArchiveExtraction.h"
#include "mev/FilesystemPlugin/DiskSpaceOperation.h"
#include "mev/FilesystemPlugin/FileHashOperation.h"
#include "mev/FilesystemPlugin/FilesystemLocationResolver.h"
#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"
#include "mev/FilesystemPlugin/PluginCallAccessors.h"
#include "mev/MEVFilesystemLib/MEVFILEManager.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev {

namespace {

using Op = FilesystemOperation;
using Call = std::shared_ptr<PluginCall>;
using Entry = void (FilesystemPlugin::*)(const Call&);

// Keeps what the bridge is told about a method next to the member that serves it, so that a name
// can't be announced without an entry.
struct Method {
  PluginMethodDescriptor descriptor;
  Entry entry;
};

// The table is built on the first call and lives until the program ends, so references to it stay
// valid. A new method needs a row here, or invoke will not find it.
const std::vector<Method>& methods() {
  using enum PluginMethodDescriptor::ReturnType;
  static const std::vector<Method> table{
      {{"readFile", promise}, &FilesystemPlugin::readFile},
      {{"readFileInChunks", callback}, &FilesystemPlugin::readFileInChunks},
      {{"writeFile", promise, "data"}, &FilesystemPlugin::writeFile},
      {{"appendFile", promise, "data"}, &FilesystemPlugin::appendFile},
      {{"deleteFile", promise}, &FilesystemPlugin::deleteFile},
      {{"mkdir", promise}, &FilesystemPlugin::mkdir},
      {{"rmdir", promise}, &FilesystemPlugin::rmdir},
      {{"readdir", promise}, &FilesystemPlugin::readdir},
      {{"getUri", promise}, &FilesystemPlugin::getUri},
      {{"stat", promise}, &FilesystemPlugin::stat},
      {{"rename", promise}, &FilesystemPlugin::rename},
      {{"copy", promise}, &FilesystemPlugin::copy},
      {{"checkPermissions", promise}, &FilesystemPlugin::checkPermissions},
      {{"requestPermissions", promise}, &FilesystemPlugin::requestPermissions},
      {{"downloadFile", promise}, &FilesystemPlugin::downloadFile},
      {{"open", promise}, &FilesystemPlugin::open},
      {{"read", promise}, &FilesystemPlugin::read},
      {{"write", promise}, &FilesystemPlugin::write},
      {{"truncate", promise}, &FilesystemPlugin::truncate},
      {{"seek", promise}, &FilesystemPlugin::seek},
      {{"close", promise}, &FilesystemPlugin::close},
      {{"hash", promise}, &FilesystemPlugin::hash},
      {{"diskSpace", promise}, &FilesystemPlugin::diskSpace},
      {{"watch", promise}, &FilesystemPlugin::watch},
      {{"unwatch", promise}, &FilesystemPlugin::unwatch},
      {{"extract", promise}, &FilesystemPlugin::extract},
      {{"compress", promise}, &FilesystemPlugin::compress},
      {{"cancel", promise}, &FilesystemPlugin::cancel},
  };
  return table;
}

/// Threads of a window's disk work: enough for a few handles and a hash at once.
constexpr std::size_t backgroundThreads = 4;

}  // namespace

// fileHandles_ is built from the other two members, so the class has to declare fileManager_ and
// workers_ before it: members are initialised in order of declaration, not in the order written
// here. The initialiser reads fileManager_ because the parameter has been moved from by then.
FilesystemPlugin::FilesystemPlugin(std::shared_ptr<const platform::FileManager> fileManager)
    : fileManager_(std::move(fileManager)),
      workers_(std::make_unique<BackgroundWorkers>(backgroundThreads)),
      fileHandles_(std::make_unique<FileHandleOperations>(fileManager_, *workers_)) {}

FilesystemPlugin::FilesystemPlugin(std::shared_ptr<Bridge> bridge, std::string pluginId,
                                   std::string pluginName,
                                   std::shared_ptr<const platform::FileManager> fileManager)
    : BridgePlugin(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      fileManager_(std::move(fileManager)),
      workers_(std::make_unique<BackgroundWorkers>(backgroundThreads)),
      fileHandles_(std::make_unique<FileHandleOperations>(fileManager_, *workers_)) {}

// Stopped first, so that no queued handle call runs after the handles' closing.
FilesystemPlugin::~FilesystemPlugin() {
  // The watches are made on first use, so there may be none to end.
  if (watches_) watches_->endAll();
  workers_->stop();
}

void FilesystemPlugin::onWindowClosed() {
  endDownloads();
  // The workers are stopped before the lock is taken. watches() creates its object under the same
  // lock and then asks isStopping, so watches made earlier are ended here and watches made later
  // are ended there. With the two steps swapped, an object made in between would be ended by
  // neither.
  workers_->stop();
  std::lock_guard lock(watchesMutex_);
  if (watches_) watches_->endAll();
}

const std::string& FilesystemPlugin::registrationId() const {
  static const std::string id = "FilesystemPlugin";
  return id;
}

// This name also goes out with the progress events of downloads and with the events sent through
// eventSender, so changing it changes what listeners have to subscribe to.
const std::string& FilesystemPlugin::scriptName() const {
  static const std::string name = "Filesystem";
  return name;
}

const std::vector<PluginMethodDescriptor>& FilesystemPlugin::methodTable() const {
  // The descriptors are copied once, in the order of methods(), so there is no second list to keep
  // in step.
  static const std::vector<PluginMethodDescriptor> table = [] {
    std::vector<PluginMethodDescriptor> descriptors;
    for (const Method& method : methods()) descriptors.push_back(method.descriptor);
    return descriptors;
  }();
  return table;
}

// Running this again replaces both the service and the legacy implementation. getService and
// downloadFile therefore test for their part first and call this when it is absent.
void FilesystemPlugin::onLoad() {
  auto files = fileManager_;
  fileService_ = FilesystemService(std::make_shared<MEVFILEManager>(files));
  legacyImplementation_.emplace(files);
}

// Names are compared exactly. True means that an entry was run, not that the call succeeded, since
// failures are reported on the call. False means that nothing has answered the call, which is left
// to the caller.
bool FilesystemPlugin::invoke(const std::string& methodName, const Call& call) {
  for (const Method& method : methods()) {
    if (method.descriptor.name == methodName) {
      (this->*method.entry)(call);
      return true;
    }
  }
  return false;
}

std::expected<FilesystemService, FilesystemError> FilesystemPlugin::getService() {
  // A call may arrive before onLoad has run, in which case the loading happens here.
  if (!fileService_) onLoad();
  if (!fileService_) return std::unexpected(FilesystemError::bridgeNotInitialised());
  // The caller gets a copy of the service, not a reference to the member.
  return *fileService_;
}

// --- Dispatch -----------------------------------------------------------------------------------

namespace {

bool namesSandboxDirectory(const platform::URL& url) {
  return FilesystemLocationResolver::namesSandboxDirectory(url);
}

// The key picks the option quoted in the message: "path", "from" or "to". The callers have
// resolved that option already, so the empty fallback merely covers the optional's type.
FilesystemError sandboxDirectoryRefusal(const PluginCall& call, const char* key) {
  return FilesystemError::invalidPath(
      call.textOption(key).value_or(""),
      platform::Error::file(platform::FileErrorCode::writeNoPermission,
                            "The directory itself can't be removed, renamed or replaced."));
}

}  // namespace

// The steps run in the order service, path, rule, operation, and the first failure rejects the
// call and ends the method. The builder runs at most once, after all checks have passed, so a
// builder may move its captured values out.
void FilesystemPlugin::performSinglePathOperation(const Call& call,
                                                  const SinglePathBuilder& builder,
                                                  SandboxDirectoryRule rule) {
  auto service = getService();
  if (!service) return reject(*call, service.error());
  auto url = FilesystemLocationResolver{*service}.resolveSinglePath(*call);
  if (!url) return reject(*call, url.error());
  // Every rule but allowed refuses the sandbox directory here, including those whose names speak
  // of a source or a destination. The rule then decides which error is sent: for the path
  // "sub/..", mkdir answers with namesNoItem and rmdir with sandboxDirectoryRefusal.
  if (rule != SandboxDirectoryRule::allowed && namesSandboxDirectory(*url)) {
    // A file or a folder to make needs a name of its own.
    if (rule == SandboxDirectoryRule::notAsNewItem) {
      return reject(*call,
                    FilesystemLocationResolver::namesNoItem(call->textOption("path").value_or("")));
    }
    return reject(*call, sandboxDirectoryRefusal(*call, "path"));
  }
  runOperation(*service, builder(*std::move(url)), call);
}

// Works like performSinglePathOperation, with both paths resolved before either is held against
// the rule. An unresolvable "to" is therefore reported ahead of a forbidden "from".
void FilesystemPlugin::performDualPathOperation(const Call& call, const DualPathBuilder& builder,
                                                SandboxDirectoryRule rule) {
  auto service = getService();
  if (!service) return reject(*call, service.error());
  auto paths = FilesystemLocationResolver{*service}.resolveDualPaths(*call);
  if (!paths) return reject(*call, paths.error());
  // The value neither sets both flags. The values allowed and notAsNewItem set none, so under them
  // no path is refused here.
  const bool sourceRefused =
      rule == SandboxDirectoryRule::notAsSource || rule == SandboxDirectoryRule::neither;
  const bool destinationRefused =
      rule == SandboxDirectoryRule::notAsDestination || rule == SandboxDirectoryRule::neither;
  // The source is tested first, so when both paths name the sandbox directory the error quotes
  // "from".
  if (sourceRefused && namesSandboxDirectory(paths->source)) {
    return reject(*call, sandboxDirectoryRefusal(*call, "from"));
  }
  if (destinationRefused && namesSandboxDirectory(paths->destination)) {
    return reject(*call, sandboxDirectoryRefusal(*call, "to"));
  }
  runOperation(*service, builder(std::move(paths->source), std::move(paths->destination)), call);
}

void FilesystemPlugin::runOperation(const FilesystemService& service, FilesystemOperation operation,
                                    const Call& call) {
  // The executor has to be made with make_shared, because a chunked read calls shared_from_this.
  // No member keeps it: once this method returns, it lives only as long as a stream callback holds
  // it.
  auto executor = std::make_shared<FilesystemOperationExecutor>(service);
  executor->execute(std::move(operation), call);
}

// --- Reading ------------------------------------------------------------------------------------

void FilesystemPlugin::readFile(const Call& call) {
  const MEVFILEEncoding encoding = getEncoding(*call, "encoding");
  const std::int64_t offset = call->intOption("offset").value_or(0);
  // A call without "length" passes -1 on, and one without "offset" starts at 0.
  const std::int64_t length = call->intOption("length").value_or(-1);
  const bool asBytes = call->flagOption("bytes", false);
  // Capturing by reference works because the builder is run before performSinglePathOperation
  // returns. A builder kept for later would need copies.
  performSinglePathOperation(call, [&](platform::URL url) {
    return Op{Op::ReadFile{std::move(url), encoding, offset, length, asBytes}};
  });
}

void FilesystemPlugin::readFileInChunks(const Call& call) {
  const MEVFILEEncoding encoding = getEncoding(*call, "encoding");
  const std::optional<std::int64_t> chunkSize = call->intOption("chunkSize");
  // The chunk size has no default. Its absence is reported before the path is looked at, and the
  // check also allows the plain dereference in the builder below.
  if (!chunkSize) return reject(*call, invalidInputFor(*call));
  const std::int64_t offset = call->intOption("offset").value_or(0);
  const std::int64_t length = call->intOption("length").value_or(-1);
  const bool asBytes = call->flagOption("bytes", false);
  performSinglePathOperation(call, [&](platform::URL url) {
    return Op{Op::ReadFileInChunks{std::move(url), encoding, *chunkSize, offset, length, asBytes}};
  });
}

// --- Writing ------------------------------------------------------------------------------------

void FilesystemPlugin::writeFile(const Call& call) {
  writeOrAppend(call, false);
}

void FilesystemPlugin::appendFile(const Call& call) {
  writeOrAppend(call, true);
}

void FilesystemPlugin::writeOrAppend(const Call& call, bool append) {
  std::optional<MEVFILEEncodingValueMapper> content = getEncodingMapper(*call);
  // The content is checked before the path: a call lacking both is rejected for its content.
  if (!content) return reject(*call, invalidInputFor(*call));
  const bool recursive = call->flagOption("recursive", false);
  // A write to the sandbox directory itself is refused here as a path that names no item. An
  // append is let through and left to the service.
  performSinglePathOperation(
      call,
      [&](platform::URL url) {
        // The content is moved out of the optional, so a second run of this builder would find it
        // emptied.
        if (append) return Op{Op::Append{std::move(url), std::move(*content), recursive}};
        return Op{Op::Write{std::move(url), std::move(*content), recursive}};
      },
      append ? SandboxDirectoryRule::allowed : SandboxDirectoryRule::notAsNewItem);
}

void FilesystemPlugin::deleteFile(const Call& call) {
  // The rule neither is chosen over notAsNewItem for its message, which says that the directory
  // can't be removed.
  performSinglePathOperation(
      call, [](platform::URL url) { return Op{Op::Delete{std::move(url)}}; },
      SandboxDirectoryRule::neither);
}

// --- Directories and attributes -----------------------------------------------------------------

void FilesystemPlugin::mkdir(const Call& call) {
  const bool recursive = call->flagOption("recursive", false);
  // The rule holds with "recursive" set as well: the sandbox directory is never an item to make.
  performSinglePathOperation(
      call,
      [&](platform::URL url) {
        return Op{Op::Mkdir{std::move(url), recursive}};
      },
      SandboxDirectoryRule::notAsNewItem);
}

void FilesystemPlugin::rmdir(const Call& call) {
  const bool recursive = call->flagOption("recursive", false);
  // "recursive" does not lift the rule, so a client can remove folders below the sandbox directory
  // but not the directory itself.
  performSinglePathOperation(
      call,
      [&](platform::URL url) {
        return Op{Op::Rmdir{std::move(url), recursive}};
      },
      SandboxDirectoryRule::neither);
}

void FilesystemPlugin::readdir(const Call& call) {
  performSinglePathOperation(call,
                             [](platform::URL url) { return Op{Op::Readdir{std::move(url)}}; });
}

void FilesystemPlugin::stat(const Call& call) {
  performSinglePathOperation(call, [](platform::URL url) { return Op{Op::Stat{std::move(url)}}; });
}

void FilesystemPlugin::getUri(const Call& call) {
  performSinglePathOperation(call,
                             [](platform::URL url) { return Op{Op::GetUri{std::move(url)}}; });
}

// --- Rename and copy ----------------------------------------------------------------------------

void FilesystemPlugin::rename(const Call& call) {
  // Both ends are guarded, as a rename would take the directory away when it is the source and
  // replace it when it is the destination.
  performDualPathOperation(
      call,
      [](platform::URL source, platform::URL destination) {
        return Op{Op::Rename{std::move(source), std::move(destination)}};
      },
      SandboxDirectoryRule::neither);
}

void FilesystemPlugin::copy(const Call& call) {
  // A copy leaves its source in place, so the sandbox directory may be copied from but not copied
  // onto.
  performDualPathOperation(
      call,
      [](platform::URL source, platform::URL destination) {
        return Op{Op::Copy{std::move(source), std::move(destination)}};
      },
      SandboxDirectoryRule::notAsDestination);
}

// --- Permissions --------------------------------------------------------------------------------

void FilesystemPlugin::checkPermissions(const Call& call) {
  // Checking and requesting are handed to the same helper, so the two methods give the client the
  // same answer.
  handlePermissionSuccess(*call);
}

void FilesystemPlugin::requestPermissions(const Call& call) {
  handlePermissionSuccess(*call);
}

// --- Legacy download ----------------------------------------------------------------------------

ArchiveProgress::Emit FilesystemPlugin::eventSender() const {
  // The events may outlive the call; they go through the bridge while it is there.
  std::weak_ptr<Bridge> weakBridge = bridge();
  // The name is copied and the plugin itself is not captured, so the sender can be used without
  // the plugin. The weak pointer keeps the sender from holding the bridge alive.
  return [weakBridge, pluginName = scriptName()](const std::string& eventName, JsObject data) {
    // Once the bridge is gone, events are dropped without an error.
    if (auto bridge = weakBridge.lock()) bridge->emitEvent(pluginName, eventName, std::move(data));
  };
}

void FilesystemPlugin::downloadFile(const Call& call) {
  auto url = call->textOption("url");
  // The download rejects with plain texts and not with a FilesystemError, here and when the start
  // fails below.
  if (!url) return call->reject("Must provide a URL");
  // The events may outlive this method; they go through the bridge while it is there.
  std::weak_ptr<Bridge> weakBridge = bridge();
  // The emitter has its own copy of the URL and puts it in every progress event, so a client can
  // tell several downloads apart.
  auto emitter = [weakBridge, pluginName = scriptName(), url = *url](std::int64_t bytes,
                                                                     std::int64_t contentLength) {
    auto bridge = weakBridge.lock();
    if (!bridge) return;
    bridge->emitEvent(pluginName, "progress",
                      JsObject{{"url", url}, {"bytes", bytes}, {"contentLength", contentLength}});
  };
  auto linked = bridge();
  // Without a bridge the configuration is null, and the download is still attempted with it.
  auto config = linked ? linked->config() : nullptr;
  // This method does not go through getService, so it has to make sure of the loading itself.
  if (!legacyImplementation_) onLoad();
  auto started = legacyImplementation_->downloadFile(call, std::move(emitter), std::move(config));
  // Only a failure to start is answered here. After a successful start this method sends no reply,
  // and the outcome is left to the implementation, which was given the call.
  if (!started) call->reject(started.error().localizedDescription());
}

void FilesystemPlugin::onApplicationWillTerminate() {
  endDownloads();
}

void FilesystemPlugin::endDownloads() {
  // Without an implementation no download can have been started, so nothing is loaded just to be
  // ended.
  if (legacyImplementation_) legacyImplementation_->endDownloads();
}

// --- File handles, hashes and disk space --------------------------------------------------------

void FilesystemPlugin::open(const Call& call) {
  auto service = getService();
  if (!service) return reject(*call, service.error());
  // Of the handle methods this is the one that needs the service. The others pass on the call
  // alone, so they don't fail for lack of one.
  fileHandles_->open(*service, call);
}

void FilesystemPlugin::read(const Call& call) {
  fileHandles_->read(call);
}

void FilesystemPlugin::write(const Call& call) {
  fileHandles_->write(call);
}

void FilesystemPlugin::truncate(const Call& call) {
  fileHandles_->truncate(call);
}

void FilesystemPlugin::seek(const Call& call) {
  fileHandles_->seek(call);
}

void FilesystemPlugin::close(const Call& call) {
  fileHandles_->close(call);
}

void FilesystemPlugin::hash(const Call& call) {
  auto service = getService();
  if (!service) return reject(*call, service.error());
  // The work is given the pool owned by this plugin, the same one that onWindowClosed and the
  // destructor stop.
  FileHashOperation::start(*service, fileManager_, *workers_, call);
}

void FilesystemPlugin::diskSpace(const Call& call) {
  auto service = getService();
  if (!service) return reject(*call, service.error());
  DiskSpaceOperation::start(*service, fileManager_, *workers_, call);
}

// --- Watches and archives -----------------------------------------------------------------------

DirectoryWatches& FilesystemPlugin::watches() {
  // The lock covers the making of the object, not its use by the caller. The returned reference
  // stays valid because watches_ is not reset once it has been set.
  std::lock_guard lock(watchesMutex_);
  if (!watches_) {
    watches_ = std::make_unique<DirectoryWatches>(eventSender(), watchBatchLimit_);
    if (workers_->isStopping()) watches_->endAll();  // the window has ended already
  }
  return *watches_;
}

void FilesystemPlugin::watch(const Call& call) {
  auto service = getService();
  if (!service) return reject(*call, service.error());
  auto url = FilesystemLocationResolver{*service}.resolveSinglePath(*call);
  if (!url) return reject(*call, url.error());
  const std::string urlText = url->absoluteString();
  // The existence test comes first, so that a missing path is reported as fileNotFound whatever
  // openItemTree would say about it.
  if (!fileManager_->fileExists(*url)) {
    return reject(*call, FilesystemError::fileNotFound(MEVFileMethod::watch, urlText));
  }
  // This opening is a trial: the tree is dropped at the end of the if statement. It lets a path
  // that can't be opened reject this call at once, before a watch is registered.
  if (auto tree = fileManager_->openItemTree(*url); !tree) {
    return reject(
        *call, FilesystemOperationExecutor::mapError(tree.error(), urlText, MEVFileMethod::watch));
  }
  // The function owns copies of the file manager pointer and the URL, so it can open the tree
  // again after this method has returned.
  auto open = [files = fileManager_, url = *url] { return files->openItemTree(url); };
  auto id = watches().watch(std::move(open), call->flagOption("recursive", false));
  if (!id) return reject(*call, id.error());
  call->setKeepAlive(false);
  call->resolve(JsObject{{"watchId", *id}});
}

void FilesystemPlugin::unwatch(const Call& call) {
  auto id = call->textOption("watchId");
  if (!id) return reject(*call, FilesystemError::invalidInput(MEVFileMethod::unwatch));
  // watches() makes its object when there is none, so an id sent before the first watch is
  // answered by the same code as an unknown one.
  if (auto ended = watches().unwatch(*id); !ended) return reject(*call, ended.error());
  call->setKeepAlive(false);
  call->resolve();
}

void FilesystemPlugin::extract(const Call& call) {
  auto service = getService();
  if (!service) return reject(*call, service.error());
  // operations_ is handed to extraction and compression alike, and cancel looks ids up in it, so
  // one method serves both kinds of work.
  ArchiveExtraction::start(*service, fileManager_, *workers_, operations_, eventSender(), call);
}

void FilesystemPlugin::compress(const Call& call) {
  auto service = getService();
  if (!service) return reject(*call, service.error());
  ArchiveCompression::start(*service, fileManager_, *workers_, operations_, eventSender(), call);
}

void FilesystemPlugin::cancel(const Call& call) {
  auto id = call->textOption("id");
  if (!id) return reject(*call, FilesystemError::invalidInput(MEVFileMethod::cancel));
  call->setKeepAlive(false);
  // The call resolves whatever operations_.cancel returns. A client has to read "cancelled" to
  // learn the result, as only a missing id is rejected.
  call->resolve(JsObject{{"cancelled", operations_.cancel(*id)}});
}

}  // namespace mev
