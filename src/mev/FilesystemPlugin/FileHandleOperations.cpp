#include "mev/FilesystemPlugin/FileHandleOperations.h"

#include <cctype>
#include <utility>

#include "mev/BridgeContract/Bridge.h"
#include "mev/FilesystemPlugin/FilesystemLocationResolver.h"
#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"
#include "mev/FilesystemPlugin/PluginCallAccessors.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEStringEncoding.h"
#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/TextEncoding.h"

namespace mev {

using platform::FileAccessMode;
using Call = std::shared_ptr<PluginCall>;

namespace {

void settle(PluginCall& call, std::optional<JsObject> data = std::nullopt) {
  call.setKeepAlive(false);
  if (data) {
    call.resolve(std::move(*data));
  } else {
    call.resolve();
  }
}

/// A byte count or position option: absent (or null) => absent; a non-negative integer => it;
/// anything else is not valid.
struct CountOption {
  bool valid = true;
  std::optional<std::uint64_t> value;
};

CountOption countOption(const PluginCall& call, const std::string& key) {
  const JsValue* raw = call.rawOption(key);
  if (raw == nullptr || raw->isNull()) return {};
  auto value = raw->asInteger();
  if (!value || *value < 0) return {.valid = false, .value = std::nullopt};
  return {.valid = true, .value = static_cast<std::uint64_t>(*value)};
}

/// Rejects with the error of a failed disk operation on the handle, as `mapError` names it.
void fail(PluginCall& call, const platform::AnyError& error, MEVFileMethod method,
          const OpenFileHandle& handle) {
  reject(call, FilesystemOperationExecutor::mapError(error, handle.urlText(), method));
}

platform::Error windowEndedError() {
  return platform::Error::file(platform::FileErrorCode::writeUnknown,
                               "The window ended before the call was done.");
}

/// Once the window has ended a queued call does no disk work: it is rejected (for nobody)
/// instead, so that the window's work ends at once. True when the call was rejected.
bool rejectedAtWindowEnd(PluginCall& call, MEVFileMethod method, const OpenFileHandle& handle,
                         const BackgroundWorkers& workers) {
  if (!workers.isStopping()) return false;
  fail(call, windowEndedError(), method, handle);
  return true;
}

// --- Opening ---------------------------------------------------------------------------------

struct OpenedFile {
  std::unique_ptr<platform::FileHandle> file;
  std::string urlText;
};

/// Resolution, the checks "readFile" and "writeFile" make for the same case, then the opening
/// through the file manager.
std::expected<OpenedFile, FilesystemError> openFile(const FilesystemService& service,
                                                    const platform::FileManager& files,
                                                    const std::string& path,
                                                    const MEVFILESearchPath& searchPath,
                                                    FileAccessMode mode, bool recursive) {
  auto url = service.fileManager->getFileURL(path, searchPath);
  if (!url) return std::unexpected(FilesystemError::invalidPath(path, url.error()));
  std::string urlText = url->absoluteString();
  auto failure = [&](const platform::AnyError& error) {
    return std::unexpected(
        FilesystemOperationExecutor::mapError(error, urlText, MEVFileMethod::open));
  };
  if (mode == FileAccessMode::read || mode == FileAccessMode::readWrite) {
    if (!files.fileExists(*url)) {
      return std::unexpected(FilesystemError::fileNotFound(MEVFileMethod::open, urlText));
    }
  } else {
    // As "writeFile": a file to write needs a name of its own.
    if (FilesystemLocationResolver::namesSandboxDirectory(*url)) {
      return std::unexpected(FilesystemLocationResolver::namesNoItem(path));
    }
    const platform::URL parent = url->deletingLastPathComponent();
    if (!files.fileExists(parent)) {
      if (!recursive) return std::unexpected(FilesystemError::parentDirectoryMissing());
      if (auto made = service.directoryManager->createDirectory(parent, true); !made) {
        return failure(made.error());
      }
    }
  }
  auto file = files.openFile(*url, mode);
  if (!file) return failure(file.error());
  return OpenedFile{std::move(*file), std::move(urlText)};
}

// --- Content ---------------------------------------------------------------------------------

/// {data: the bytes as bytes, bytesRead}, for a client that asked for bytes.
JsObject bytesResult(platform::Data bytes) {
  auto owner = std::make_shared<const platform::Data>(std::move(bytes));
  const auto bytesRead = static_cast<std::uint64_t>(owner->size());
  const std::uint8_t* data = owner->data();
  JsObject result;
  result.emplace("data", JsValue(JsBytes(std::move(owner), data, bytesRead)));
  result.emplace("bytesRead", JsValue(bytesRead));
  return result;
}

/// The bytes read as the bridge carries them: decoded text, or base64 without an encoding.
std::expected<std::string, FilesystemError> bridgeText(const platform::Data& bytes,
                                                       const MEVFILEEncoding& encoding) {
  auto textEncoding = encoding.stringEncoding();
  if (!textEncoding) return platform::base64Encode(bytes);
  auto text = platform::decodeText(bytes, platformTextEncoding(*textEncoding));
  if (!text) {
    return std::unexpected(FilesystemError::operationFailed(
        MEVFileMethod::read, MEVFILEFileManagerError::cantDecodeData(*textEncoding)));
  }
  return std::move(*text);
}

/// Whether a write at `position` (the handle's own position when absent) starts the file.
platform::Result<bool> writesAtStart(OpenFileHandle& handle,
                                     std::optional<std::uint64_t> position) {
  if (handle.mode() == FileAccessMode::append) {
    auto end = handle.file().seekToEnd();
    if (!end) return platform::fail(end.error());
    return *end == 0;
  }
  if (position) return *position == 0;
  auto at = handle.file().position();
  if (!at) return platform::fail(at.error());
  return *at == 0;
}

/// Text pieces of base64 decoded and written one at a time: small enough that the bytes are still
/// in the cache when the kernel copies them, a multiple of 4 so that each is base64 of its own.
constexpr std::size_t base64Piece = std::size_t{256} << 10;

/// Not a data URL (whose scheme is "data:" in any case): plain base64, taken in pieces.
bool isPlainBase64Candidate(std::string_view text) {
  constexpr std::string_view scheme = "data:";
  if (text.size() < scheme.size()) return true;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return true;
  }
  return false;
}

/// Strict base64 as a whole, checked piece by piece: every piece decodes, and only the last may
/// end with padding.
bool isStrictBase64InPieces(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  for (std::size_t at = 0; at < text.size(); at += base64Piece) {
    std::string_view piece = text.substr(at, base64Piece);
    const bool last = at + base64Piece >= text.size();
    if (!last && piece.back() == '=') return false;
    if (!platform::base64Decode(piece)) return false;
  }
  return true;
}

/// Decodes and writes checked base64 piece by piece; the bytes written. Stops with an error when
/// the window ends meanwhile.
platform::Result<std::uint64_t> writeBase64InPieces(platform::FileHandle& file,
                                                    std::string_view text,
                                                    std::optional<std::uint64_t> at,
                                                    const BackgroundWorkers& workers) {
  std::uint64_t written = 0;
  for (std::size_t from = 0; from < text.size(); from += base64Piece) {
    if (workers.isStopping()) return platform::fail(windowEndedError());
    auto bytes = platform::base64Decode(text.substr(from, base64Piece));
    std::optional<std::uint64_t> where;
    if (at) where = *at + written;
    if (auto done = file.writeAt(*bytes, where); !done) return platform::fail(done.error());
    written += bytes->size();
  }
  return written;
}

/// The bytes a "write" puts into the file: its text decoded from base64 (or a data URL), or
/// converted to the asked text encoding; UTF-16 starts with its byte-order mark only where it
/// starts the file, so that pieces written one after another read as one text.
struct BytesToWrite {
  platform::Data storage;
  platform::Bytes view;
};

std::expected<BytesToWrite, FilesystemError> bytesToWrite(OpenFileHandle& handle,
                                                          const std::string& text,
                                                          const MEVFILEEncoding& encoding,
                                                          std::optional<std::uint64_t> at) {
  BytesToWrite bytes;
  auto textEncoding = encoding.stringEncoding();
  if (!textEncoding) {
    auto decoded = Bridge::decodeBase64OrDataURL(text);
    if (!decoded) return std::unexpected(FilesystemError::invalidInput(MEVFileMethod::write));
    bytes.storage = std::move(*decoded);
    bytes.view = bytes.storage;
    return bytes;
  }
  auto converted = platform::encodeText(text, platformTextEncoding(*textEncoding));
  if (!converted) {
    return std::unexpected(FilesystemError::operationFailed(
        MEVFileMethod::write, MEVFILEFileManagerError::cantDecodeData(*textEncoding)));
  }
  bytes.storage = std::move(*converted);
  bytes.view = bytes.storage;
  if (*textEncoding == MEVFILEStringEncoding::utf16 && !bytes.view.empty()) {
    auto atStart = writesAtStart(handle, at);
    if (!atStart) {
      return std::unexpected(FilesystemOperationExecutor::mapError(
          atStart.error(), handle.urlText(), MEVFileMethod::write));
    }
    if (!*atStart) bytes.view = bytes.view.subspan(2);
  }
  return bytes;
}

}  // namespace

FileHandleOperations::FileHandleOperations(std::shared_ptr<const platform::FileManager> fileManager,
                                           BackgroundWorkers& workers)
    : fileManager_(std::move(fileManager)),
      workers_(workers),
      table_(std::make_shared<FileHandleTable>()),
      queuedWrites_(std::make_shared<QueuedBytesLimit>(maxQueuedWriteBytes)) {}

FileHandleOperations::~FileHandleOperations() {
  // The window has ended: each handle is closed after the calls already queued on it.
  for (auto& handle : table_->closeAll()) {
    handle->strand->async([handle, table = table_] {
      (void)handle->close();
      table->release();
    });
  }
}

std::optional<FileAccessMode> FileHandleOperations::modeNamed(const std::string& text) {
  if (text == "r") return FileAccessMode::read;
  if (text == "w") return FileAccessMode::write;
  if (text == "a") return FileAccessMode::append;
  if (text == "r+") return FileAccessMode::readWrite;
  return std::nullopt;
}

void FileHandleOperations::enqueue(const OpenFileHandle& handle, std::uint64_t heldBytes,
                                   std::function<void()> job) {
  queuedWrites_->acquire(heldBytes, [strand = handle.strand, limit = queuedWrites_, heldBytes,
                                     job = std::move(job)]() mutable {
    std::shared_ptr<void> releaseWhenDone(nullptr,
                                          [limit, heldBytes](void*) { limit->release(heldBytes); });
    strand->async([job = std::move(job), releaseWhenDone = std::move(releaseWhenDone)] { job(); });
  });
}

std::expected<std::shared_ptr<OpenFileHandle>, FilesystemError> FileHandleOperations::handleOf(
    const PluginCall& call, MEVFileMethod method) const {
  auto id = call.textOption("handle");
  if (!id) return std::unexpected(FilesystemError::invalidInput(method));
  auto handle = table_->find(*id);
  if (!handle) return std::unexpected(FilesystemError::unknownFileHandle());
  return handle;
}

// --- "open" --------------------------------------------------------------------------------------

void FileHandleOperations::open(const FilesystemService& service, const Call& call) {
  const auto path = call->textOption("path");
  std::optional<FileAccessMode> mode = FileAccessMode::read;
  if (const JsValue* text = call->rawOption("mode"); text != nullptr && !text->isNull()) {
    mode = text->asString() ? modeNamed(*text->asString()) : std::nullopt;
  }
  if (!path || !mode) return reject(*call, FilesystemError::invalidInput(MEVFileMethod::open));
  const MEVFILESearchPath searchPath = getSearchPath(*call, "directory");
  const bool recursive = call->flagOption("recursive", false);
  if (!table_->reserve()) return reject(*call, FilesystemError::tooManyOpenFileHandles());
  auto strand = workers_.makeStrand();
  strand->async([service, files = fileManager_, table = table_, strand, call, path = *path,
                 searchPath, mode = *mode, recursive] {
    auto opened = openFile(service, *files, path, searchPath, mode, recursive);
    if (!opened) {
      table->release();
      return reject(*call, opened.error());
    }
    auto handle = std::make_shared<OpenFileHandle>(std::move(opened->file), mode,
                                                   std::move(opened->urlText), strand);
    auto id = table->insert(handle);
    if (!id) {
      // The window ended while the file was opening.
      (void)handle->close();
      table->release();
      return reject(*call, FilesystemError::unknownFileHandle());
    }
    settle(*call, JsObject{{"handle", *id}});
  });
}

// --- "read" and "write" --------------------------------------------------------------------------

void FileHandleOperations::read(const Call& call) {
  const auto length = call->intOption("length");
  const CountOption position = countOption(*call, "position");
  if (!length || *length < 0 || *length > maxReadLength || !position.valid) {
    return reject(*call, FilesystemError::invalidInput(MEVFileMethod::read));
  }
  const MEVFILEEncoding encoding = getEncoding(*call, "encoding");
  const bool asBytes = encoding.isByteBuffer() && call->flagOption("bytes", false);
  auto handle = handleOf(*call, MEVFileMethod::read);
  if (!handle) return reject(*call, handle.error());
  enqueue(**handle, 0,
          [handle = *handle, call, count = static_cast<std::uint64_t>(*length), at = position.value,
           encoding, asBytes, &workers = workers_] {
            if (rejectedAtWindowEnd(*call, MEVFileMethod::read, *handle, workers)) return;
            platform::Data bytes;
            if (auto read = handle->file().readAt(bytes, count, at); !read) {
              return fail(*call, read.error(), MEVFileMethod::read, *handle);
            }
            if (asBytes) return settle(*call, bytesResult(std::move(bytes)));
            auto text = bridgeText(bytes, encoding);
            if (!text) return reject(*call, text.error());
            const auto bytesRead = static_cast<std::uint64_t>(bytes.size());
            platform::Data().swap(bytes);  // released before the result is written
            JsObject result;
            result.emplace("data", JsValue(std::move(*text)));
            result.emplace("bytesRead", JsValue(bytesRead));
            settle(*call, std::move(result));
          });
}

void FileHandleOperations::write(const Call& call) {
  const JsValue* data = call->rawOption("data");
  if (const JsBytes* bytes = data ? data->asBytes() : nullptr) return writeBytes(call, *bytes);
  const std::string* text = data ? data->asString() : nullptr;
  const MEVFILEEncoding encoding = getEncoding(*call, "encoding");
  const CountOption position = countOption(*call, "position");
  if (!text || !position.valid) {
    return reject(*call, FilesystemError::invalidInput(MEVFileMethod::write));
  }
  auto handle = handleOf(*call, MEVFileMethod::write);
  if (!handle) return reject(*call, handle.error());
  // The call's text, and the bytes made of it, stay until the write has run.
  const std::uint64_t held = text->size() + text->size() / 4 * 3;
  // The text is read where it stands in the call's options (which the job keeps alive and which
  // never change): base64 is decoded on the handle's strand, off the calling thread, and checked
  // whole before anything is written, so that text that is not base64 writes nothing.
  enqueue(
      **handle, held,
      [handle = *handle, call, text, encoding, at = position.value, &workers = workers_] {
        if (rejectedAtWindowEnd(*call, MEVFileMethod::write, *handle, workers)) return;
        if (encoding.isByteBuffer() && isPlainBase64Candidate(*text)) {
          if (!isStrictBase64InPieces(*text)) {
            return reject(*call, FilesystemError::invalidInput(MEVFileMethod::write));
          }
          auto written = writeBase64InPieces(handle->file(), *text, at, workers);
          handle->markWritten();
          if (!written) return fail(*call, written.error(), MEVFileMethod::write, *handle);
          return settle(*call, JsObject{{"bytesWritten", *written}});
        }
        auto bytes = bytesToWrite(*handle, *text, encoding, at);
        if (!bytes) return reject(*call, bytes.error());
        auto written = handle->file().writeAt(bytes->view, at);
        // Bytes may have reached the file before a failure; the handle must be synchronised.
        handle->markWritten();
        if (!written) return fail(*call, written.error(), MEVFileMethod::write, *handle);
        settle(*call, JsObject{{"bytesWritten", static_cast<std::uint64_t>(bytes->view.size())}});
      });
}

// Bytes as the page sent them, whatever the encoding says: nothing to decode or check.
void FileHandleOperations::writeBytes(const Call& call, const JsBytes& bytes) {
  const CountOption position = countOption(*call, "position");
  if (!position.valid) return reject(*call, FilesystemError::invalidInput(MEVFileMethod::write));
  auto handle = handleOf(*call, MEVFileMethod::write);
  if (!handle) return reject(*call, handle.error());
  enqueue(**handle, bytes.size(),
          [handle = *handle, call, bytes, at = position.value, &workers = workers_] {
            if (rejectedAtWindowEnd(*call, MEVFileMethod::write, *handle, workers)) return;
            auto written = handle->file().writeAt(bytes.bytes(), at);
            handle->markWritten();
            if (!written) return fail(*call, written.error(), MEVFileMethod::write, *handle);
            settle(*call, JsObject{{"bytesWritten", static_cast<std::uint64_t>(bytes.size())}});
          });
}

// --- "truncate", "seek", "close" -----------------------------------------------------------------

void FileHandleOperations::truncate(const Call& call) {
  const CountOption size = countOption(*call, "size");
  if (!size.valid || !size.value) {
    return reject(*call, FilesystemError::invalidInput(MEVFileMethod::truncate));
  }
  auto handle = handleOf(*call, MEVFileMethod::truncate);
  if (!handle) return reject(*call, handle.error());
  enqueue(**handle, 0, [handle = *handle, call, size = *size.value, &workers = workers_] {
    if (rejectedAtWindowEnd(*call, MEVFileMethod::truncate, *handle, workers)) return;
    auto cut = handle->file().truncate(size);
    handle->markWritten();
    if (!cut) return fail(*call, cut.error(), MEVFileMethod::truncate, *handle);
    settle(*call);
  });
}

void FileHandleOperations::seek(const Call& call) {
  const CountOption position = countOption(*call, "position");
  if (!position.valid || !position.value) {
    return reject(*call, FilesystemError::invalidInput(MEVFileMethod::seek));
  }
  auto handle = handleOf(*call, MEVFileMethod::seek);
  if (!handle) return reject(*call, handle.error());
  enqueue(**handle, 0, [handle = *handle, call, position = *position.value, &workers = workers_] {
    if (rejectedAtWindowEnd(*call, MEVFileMethod::seek, *handle, workers)) return;
    if (auto moved = handle->file().seek(position); !moved) {
      return fail(*call, moved.error(), MEVFileMethod::seek, *handle);
    }
    settle(*call, JsObject{{"position", position}});
  });
}

void FileHandleOperations::close(const Call& call) {
  auto id = call->textOption("handle");
  if (!id) return reject(*call, FilesystemError::invalidInput(MEVFileMethod::close));
  // Out of the table at once: calls made after this one find no handle.
  auto handle = table_->remove(*id);
  if (!handle) return reject(*call, FilesystemError::unknownFileHandle());
  // Still run at the window's end: written data is synchronised whatever else is dropped.
  enqueue(*handle, 0, [handle, call, table = table_] {
    auto closed = handle->close();
    table->release();
    if (!closed) return fail(*call, closed.error(), MEVFileMethod::close, *handle);
    settle(*call);
  });
}

}  // namespace mev
