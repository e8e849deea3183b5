/*
 * Turns the "files" option into upload parts and checks that the rest of the call can carry them.
 * given() only tests whether the option is there; read() checks the array entry by entry and stops
 * at the first fault; checkMultipart() needs the HTTP options already worked out. Refusals share
 * one error kind and differ in the message, which names a faulty entry by its index.
 */
#include "mev/FileTransferPlugin/UploadFilesOption.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace mev {

namespace {

std::unexpected<FileTransferError> refused(std::string message) {
  return std::unexpected(FileTransferError::invalidParameters(std::move(message)));
}

// The value; null counts as absent.
const JsValue* nonNull(const JsValue* value) {
  return value && !value->isNull() ? value : nullptr;
}

// A missing key and a null member both come back as a null pointer, so callers treat them alike.
const JsValue* entryMember(const JsObject& entry, const std::string& key) {
  auto found = entry.find(key);
  return found == entry.end() ? nullptr : nonNull(&found->second);
}

// The index counts from zero: files[1] is the second entry.
std::string entryName(std::size_t index) {
  return "The entry files[" + std::to_string(index) + "]";
}

// An absent member is a success holding nullopt; only a member that is not a string is an error.
std::expected<std::optional<std::string>, FileTransferError> optionalText(const JsObject& entry,
                                                                          const std::string& key,
                                                                          std::size_t index) {
  const JsValue* given = entryMember(entry, key);
  if (!given) return std::nullopt;
  if (!given->asString()) {
    return refused(entryName(index) + " must have a '" + key + "' string when it has one.");
  }
  return *given->asString();
}

std::expected<MEVFLTRUploadPart, FileTransferError> readEntry(const JsValue& value,
                                                              std::size_t index) {
  const JsObject* entry = value.asObject();
  if (!entry) return refused(entryName(index) + " must be an object.");
  const JsValue* path = entryMember(*entry, "path");
  if (!path || !path->asString()) {
    return refused(entryName(index) + " must have a 'path' string.");
  }
  // The same parse as the option "path"; the library then insists on a file URL.
  auto fileURL = platform::URL::parse(*path->asString());
  if (!fileURL) return refused(entryName(index) + " has a path that is invalid.");
  auto name = optionalText(*entry, "name", index);
  if (!name) return std::unexpected(name.error());
  auto fileName = optionalText(*entry, "fileName", index);
  if (!fileName) return std::unexpected(fileName.error());
  auto mimeType = optionalText(*entry, "mimeType", index);
  if (!mimeType) return std::unexpected(mimeType.error());
  // Only the field name gets a default here. value_or replaces an absent name, not an empty one,
  // so "" stays "". A missing file name or type is passed on as absent.
  return MEVFLTRUploadPart{std::move(*fileURL), name->value_or("file"), std::move(*fileName),
                           std::move(*mimeType)};
}

std::string upperCaseMethod(std::string text) {
  // std::toupper is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

bool UploadFilesOption::given(const PluginCall& call) {
  return nonNull(call.rawOption("files")) != nullptr;
}

std::expected<std::vector<MEVFLTRUploadPart>, FileTransferError> UploadFilesOption::read(
    const PluginCall& call) {
  // Tested first, so a call with both options gets this message even when its "files" is faulty
  // too.
  if (nonNull(call.rawOption("path"))) {
    return refused("Give either 'path' or 'files', not both.");
  }
  const JsValue* files = nonNull(call.rawOption("files"));
  const JsArray* entries = files ? files->asArray() : nullptr;
  if (!entries || entries->empty()) {
    return refused(
        "The option 'files' must be a non-empty array of {path, name?, fileName?, "
        "mimeType?}.");
  }
  std::vector<MEVFLTRUploadPart> parts;
  for (std::size_t index = 0; index < entries->size(); ++index) {
    auto part = readEntry((*entries)[index], index);
    if (!part) return std::unexpected(part.error());
    parts.push_back(std::move(*part));
  }
  return parts;
}

std::expected<void, FileTransferError> UploadFilesOption::checkMultipart(
    const PluginCall& call, const MEVFLTRHttpOptions& httpOptions) {
  // Only this copy is upper-cased for the comparison, so "post" passes and httpOptions keeps the
  // caller's spelling.
  const std::string method = upperCaseMethod(httpOptions.method);
  if (call.flagOption("chunkedMode", false) || httpOptions.headers.contains("Content-Type") ||
      (method != "POST" && method != "PUT")) {
    return refused(
        "The option 'files' is sent as a multipart body: method POST or PUT, without "
        "'chunkedMode' and without a 'Content-Type' header.");
  }
  return {};
}

}  // namespace mev
