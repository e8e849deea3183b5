/*
 * Runs a filesystem operation on the service and turns its outcome into replies on the plugin
 * call. execute picks the run overload for the variant's alternative; that overload calls the
 * service, except for GetUri, which merely reports its URL. An error goes through fail and
 * mapError to a reject, a result goes out with keep-alive false. File content passes through
 * bridgeText, which chooses between text, raw bytes and base64. A chunked read replies many times
 * from stream callbacks, which is why it takes the call as a shared pointer.
 */
#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "mev/FilesystemPlugin/ItemAttributeConverters.h"
#include "mev/MEVFilesystemLib/MEVFILEDirectoryManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"
#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/ContainmentError.h"
#include "mev/platform/streams/Sink.h"

namespace mev {

namespace {

using Op = FilesystemOperation;

/// The method and the URL that name an operation in its error messages.
struct Naming {
  MEVFileMethod method;
  // A reference into the operation, so a Naming must not outlive the operation it was made from.
  const platform::URL& url;
};

Naming naming(const Op::ReadFile& op) {
  return {MEVFileMethod::readFile, op.url};
}
Naming naming(const Op::ReadFileInChunks& op) {
  return {MEVFileMethod::readFileInChunks, op.url};
}
Naming naming(const Op::Readdir& op) {
  return {MEVFileMethod::readdir, op.url};
}
Naming naming(const Op::Stat& op) {
  return {MEVFileMethod::stat, op.url};
}
Naming naming(const Op::GetUri& op) {
  return {MEVFileMethod::getUri, op.url};
}
Naming naming(const Op::Write& op) {
  return {MEVFileMethod::writeFile, op.url};
}
Naming naming(const Op::Append& op) {
  return {MEVFileMethod::appendFile, op.url};
}
Naming naming(const Op::Mkdir& op) {
  return {MEVFileMethod::mkdir, op.url};
}
Naming naming(const Op::Rmdir& op) {
  return {MEVFileMethod::rmdir, op.url};
}
Naming naming(const Op::Delete& op) {
  return {MEVFileMethod::deleteFile, op.url};
}
// Operations with two paths are named by their source. The run overloads for rename and copy pass
// the same URL to fail, so both ways to an error agree.
Naming naming(const Op::Rename& op) {
  return {MEVFileMethod::rename, op.source};
}
Naming naming(const Op::Copy& op) {
  return {MEVFileMethod::copy, op.source};
}

/// Bytes taken per block of a long base64 text: a multiple of 3, so that the blocks' encodings
/// join into the encoding of the whole, and 1 MiB of text each.
constexpr std::size_t base64BlockBytes = 3 << 18;

/// The base64 of `bytes`, encoded block by block as the result is written, straight from the
/// bytes: the text itself is never held whole. Short texts are encoded at once.
JsValue base64Text(platform::Data bytes) {
  // The limit is 3 * 262144 = 786432 bytes, and content of exactly that size already takes the
  // streamed way.
  if (bytes.size() < base64BlockBytes) return JsValue(platform::base64Encode(bytes));
  // The writer below runs after this function has returned, so it shares ownership of the bytes.
  // Copies of the writer then share one buffer as well.
  auto source = std::make_shared<const platform::Data>(std::move(bytes));
  // The length is announced before anything is encoded and must equal what the writer produces.
  // Rounding up counts the padded last group: 1000000 bytes give 1000002 / 3 * 4 = 1333336
  // characters.
  const std::uint64_t length = (source->size() + 2) / 3 * 4;
  return JsValue(JsStreamedText(
      length,
      [source](const JsStreamedText::Sink& sink) {
        std::string block;
        block.reserve(base64BlockBytes / 3 * 4);
        // Only the last block can be short, so padding appears nowhere but at the end. 1000000
        // bytes go out as blocks of 786432 and 213568.
        for (std::size_t start = 0; start < source->size(); start += base64BlockBytes) {
          const std::size_t count = std::min(base64BlockBytes, source->size() - start);
          // base64EncodeAppend adds to the string, so the previous block has to be removed first.
          block.clear();
          platform::base64EncodeAppend(platform::Bytes(source->data() + start, count), block);
          // A sink that returns false ends the writing early, and the false is handed on to
          // whoever runs the writer.
          if (!sink(block)) return false;
        }
        return true;
      },
      JsStreamedText::Content::base64));
}

/// Bytes kept as they are, for a client that asked for bytes.
JsValue bytesValue(platform::Data bytes) {
  auto owner = std::make_shared<const platform::Data>(std::move(bytes));
  // Pointer and size are read before the owner is moved. Function arguments have no fixed order of
  // evaluation, so reading them inside the call below could meet an owner that is already empty.
  const std::uint8_t* data = owner->data();
  const std::size_t size = owner->size();
  return JsValue(JsBytes(std::move(owner), data, size));
}

/// The text that carries content over the bridge: decoded text as it is, bytes as base64 (or as
/// bytes when the client asked for them).
JsValue bridgeText(MEVFILEEncodingValueMapper&& content, bool asBytes = false) {
  // Decoded text is tested first, so asBytes has no effect on it.
  if (auto* text = content.asString()) return JsValue(std::move(text->value));
  // From here on the content is taken to be a byte buffer and is dereferenced without a test. A
  // further kind of content would need its own branch above.
  if (asBytes) return bytesValue(std::move(content.asByteBuffer()->value));
  return base64Text(std::move(content.asByteBuffer()->value));
}

/// {key: value}, moving the value in (a braced list would copy it).
JsObject singleKeyResult(const char* key, JsValue value) {
  JsObject result;
  result.emplace(key, std::move(value));
  return result;
}

/// {data: the content's bridge text}, built in place.
JsObject dataResult(MEVFILEEncodingValueMapper&& content, bool asBytes = false) {
  JsObject result;
  result.emplace("data", bridgeText(std::move(content), asBytes));
  return result;
}

}  // namespace

FilesystemOperationExecutor::FilesystemOperationExecutor(FilesystemService service)
    : service(std::move(service)) {}

void FilesystemOperationExecutor::execute(FilesystemOperation operation,
                                          const std::shared_ptr<PluginCall>& call) {
  std::visit(
      [&](auto&& op) {
        // The stream callbacks of a chunked read hold the call, so that overload gets the shared
        // pointer; the others answer before they return and need just a reference. The decay
        // strips the reference from the type of op, without which the comparison would never
        // match.
        if constexpr (std::is_same_v<std::decay_t<decltype(op)>, Op::ReadFileInChunks>) {
          run(std::move(op), call);
        } else {
          run(std::move(op), *call);
        }
      },
      std::move(operation.value));
}

// --- Errors --------------------------------------------------------------------------------------

FilesystemError FilesystemOperationExecutor::mapError(const platform::AnyError& error,
                                                      const FilesystemOperation& forOperation) {
  // The visit needs a naming overload for every alternative, so a new operation without one
  // doesn't compile.
  return std::visit(
      [&](const auto& op) {
        const Naming name = naming(op);
        return mapError(error, name.url.absoluteString(), name.method);
      },
      forOperation.value);
}

FilesystemError FilesystemOperationExecutor::mapError(const platform::AnyError& error,
                                                      std::string withPath,
                                                      MEVFileMethod andMethod) {
  using DirectoryError = MEVFILEDirectoryManagerError;
  using FileError = MEVFILEFileManagerError;
  // These tests are not an else chain. A directory or file error of a case not listed falls
  // through to operationFailed at the end.
  if (const auto* e = error.as<DirectoryError>()) {
    if (e->errorCase() == DirectoryError::Case::alreadyExists) {
      return FilesystemError::directoryAlreadyExists(std::move(withPath));
    }
    if (e->errorCase() == DirectoryError::Case::notEmpty) {
      return FilesystemError::cannotDeleteChildren();
    }
  }
  if (const auto* e = error.as<FileError>()) {
    if (e->errorCase() == FileError::Case::fileNotFound) {
      return FilesystemError::fileNotFound(andMethod, std::move(withPath));
    }
    if (e->errorCase() == FileError::Case::missingParentFolder) {
      return FilesystemError::parentDirectoryMissing();
    }
  }
  // A link or an escape met at the moment of use is the refusal of resolution, found late.
  if (const auto* e = error.as<platform::ContainmentError>()) {
    return FilesystemError::invalidPath(std::move(withPath),
                                        FileError::pathEscapesDirectory(e->path(), e->directory()));
  }
  // The original error is passed on whole, while the path is dropped, as operationFailed takes
  // none here.
  return FilesystemError::operationFailed(andMethod, error);
}

void FilesystemOperationExecutor::fail(PluginCall& call, const platform::AnyError& error,
                                       MEVFileMethod method, const platform::URL& url) {
  reject(call, mapError(error, url.absoluteString(), method));
}

void FilesystemOperationExecutor::settle(PluginCall& call, std::optional<JsObject> data) {
  // The flag is set ahead of the reply because it tells whether more replies follow the one being
  // sent.
  call.setKeepAlive(false);
  if (data) {
    call.resolve(std::move(*data));
  } else {
    call.resolve();
  }
}

// --- Reading ------------------------------------------------------------------------------------

void FilesystemOperationExecutor::run(Op::ReadFile&& op, PluginCall& call) {
  auto content = service.fileManager->readEntireFile(op.url, op.encoding, op.offset, op.length);
  if (!content) return fail(call, content.error(), MEVFileMethod::readFile, op.url);
  settle(call, dataResult(*std::move(content), op.asBytes));
}

std::optional<std::int64_t> FilesystemOperationExecutor::base64AlignedChunkSize(
    std::int64_t chunkSize) {
  // Sizes within 3 of the largest value are refused as a whole, not only those that overflow.
  if (chunkSize > std::numeric_limits<std::int64_t>::max() - 3) return std::nullopt;
  // For 1025 the remainder is 2, giving 1025 - 2 + 3 = 1026. For -4 it is -1, giving -4 + 1 + 3 =
  // 0. Sizes of -3 and below thus come out as zero or less and are not refused here.
  return chunkSize - chunkSize % 3 + 3;  // the remainder takes the sign of the size
}

void FilesystemOperationExecutor::run(Op::ReadFileInChunks&& op,
                                      const std::shared_ptr<PluginCall>& call) {
  // Alignment applies to byte content alone; with a text encoding the client's chunk size goes to
  // the service unchanged. The test ignores asBytes, so raw bytes arrive in the same aligned sizes
  // as base64.
  if (op.encoding.isByteBuffer()) {
    const std::optional<std::int64_t> aligned = base64AlignedChunkSize(op.chunkSize);
    if (!aligned)
      return reject(*call, FilesystemError::invalidInput(MEVFileMethod::readFileInChunks));
    op.chunkSize = *aligned;
  }
  auto publisher = service.fileManager->readFileInChunks(op.url, op.encoding, op.chunkSize,
                                                         op.offset, op.length);
  // This covers a stream that could not be set up. Errors met while reading arrive later, in
  // onCompletion.
  if (!publisher) return fail(*call, publisher.error(), MEVFileMethod::readFileInChunks, op.url);
  processFileInChunks(**publisher, std::move(op), call);
}

void FilesystemOperationExecutor::processFileInChunks(MEVFILEChunkPublisher& publisher,
                                                      Op::ReadFileInChunks operation,
                                                      const std::shared_ptr<PluginCall>& call) {
  auto onValue = [call, asBytes = operation.asBytes](MEVFILEEncodingValueMapper chunk) {
    JsObject result = dataResult(std::move(chunk), asBytes);
    call->setKeepAlive(true);
    call->resolve(std::move(result));
  };
  // shared_from_this needs an executor that a shared pointer already owns; on a plain local object
  // it throws. self is not used in the body and is there for ownership alone.
  auto onCompletion = [call, self = shared_from_this(),
                       url = operation.url](platform::streams::Completion completion) {
    if (const platform::AnyError* error = completion.error()) {
      // After an error the closing empty "data" is not sent, so the client gets either that mark
      // or a rejection.
      return fail(*call, *error, MEVFileMethod::readFileInChunks, url);
    }
    call->setKeepAlive(false);
    // The end mark is an empty text even when the chunks went out as bytes.
    call->resolve(singleKeyResult("data", JsValue(std::string())));
  };
  // The handle is kept in a member, so that it lasts as long as the executor and not just until
  // this method returns.
  cancellables.push_back(platform::streams::sink<MEVFILEEncodingValueMapper>(
      publisher, std::move(onCompletion), std::move(onValue)));
}

void FilesystemOperationExecutor::run(Op::Readdir&& op, PluginCall& call) {
  // An entry's failure fails the listing, and is reported against the listed directory.
  auto items = service.directoryManager->listDirectoryWithAttributes(op.url);
  if (!items) return fail(call, items.error(), MEVFileMethod::readdir, op.url);
  // The list goes out through resolveWithList and not through settle, so the flag has to be
  // cleared by hand.
  call.setKeepAlive(false);
  call.resolveWithList("files", toJSResults(*items));
}

void FilesystemOperationExecutor::run(Op::Stat&& op, PluginCall& call) {
  auto attributes = service.fileManager->getItemAttributes(op.url);
  if (!attributes) return fail(call, attributes.error(), MEVFileMethod::stat, op.url);
  settle(call, toJSResult(*attributes, op.url));
}

void FilesystemOperationExecutor::run(Op::GetUri&& op, PluginCall& call) {
  // Nothing is looked up on disk here, so this step gives a URI for an item that does not exist
  // too.
  settle(call, JsObject{{"uri", op.url.absoluteString()}});
}

// --- Writing ------------------------------------------------------------------------------------

void FilesystemOperationExecutor::run(Op::Write&& op, PluginCall& call) {
  auto saved = service.fileManager->saveFile(op.url, op.encodingMapper, op.recursive);
  if (!saved) return fail(call, saved.error(), MEVFileMethod::writeFile, op.url);
  // A write answers with the URI of the file, whereas an append answers with no value.
  settle(call, JsObject{{"uri", op.url.absoluteString()}});
}

void FilesystemOperationExecutor::run(Op::Append&& op, PluginCall& call) {
  auto appended = service.fileManager->appendData(op.encodingMapper, op.url, op.recursive);
  if (!appended) return fail(call, appended.error(), MEVFileMethod::appendFile, op.url);
  settle(call);
}

void FilesystemOperationExecutor::run(Op::Mkdir&& op, PluginCall& call) {
  auto created = service.directoryManager->createDirectory(op.url, op.recursive);
  if (!created) return fail(call, created.error(), MEVFileMethod::mkdir, op.url);
  settle(call);
}

void FilesystemOperationExecutor::run(Op::Rmdir&& op, PluginCall& call) {
  // A notEmpty error from this call reaches the client as cannotDeleteChildren, which carries no
  // path.
  auto removed = service.directoryManager->removeDirectory(op.url, op.recursive);
  if (!removed) return fail(call, removed.error(), MEVFileMethod::rmdir, op.url);
  settle(call);
}

void FilesystemOperationExecutor::run(Op::Delete&& op, PluginCall& call) {
  auto deleted = service.fileManager->deleteFile(op.url);
  if (!deleted) return fail(call, deleted.error(), MEVFileMethod::deleteFile, op.url);
  settle(call);
}

// --- Rename and copy ----------------------------------------------------------------------------

void FilesystemOperationExecutor::run(Op::Rename&& op, PluginCall& call) {
  auto renamed = service.fileManager->renameItem(op.source, op.destination);
  if (!renamed) return fail(call, renamed.error(), MEVFileMethod::rename, op.source);
  settle(call);
}

void FilesystemOperationExecutor::run(Op::Copy&& op, PluginCall& call) {
  auto copied = service.fileManager->copyItem(op.source, op.destination);
  if (!copied) return fail(call, copied.error(), MEVFileMethod::copy, op.source);
  // Success reports the destination, while a failure of the same copy is reported against the
  // source.
  settle(call, JsObject{{"uri", op.destination.absoluteString()}});
}

}  // namespace mev
