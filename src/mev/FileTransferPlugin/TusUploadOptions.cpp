/*
 * Reads the tus settings of an upload call. 'protocol' alone decides whether there are any; then
 * each other option given is checked and laid over the defaults of MEVFLTRTusOptions. There are
 * three outcomes: an error, a success holding nothing, and a success holding the options. The
 * first wrong value ends the reading, so the caller gets one message.
 */
#include "mev/FileTransferPlugin/TusUploadOptions.h"

#include <algorithm>

namespace mev {

namespace {

std::unexpected<FileTransferError> invalidTusOption(std::string message) {
  return std::unexpected(FileTransferError::invalidParameters(std::move(message)));
}

// The option's value; null counts as absent.
const JsValue* givenValue(const JsValue* value) {
  return value && !value->isNull() ? value : nullptr;
}

// A metadata key goes into a header list of "key value" pairs separated by commas.
bool isMetadataKey(const std::string& key) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, fall
  // below 0x20 and be refused.
  return !key.empty() && std::ranges::none_of(key, [](char c) {
    return c == ' ' || c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

std::expected<MEVFLTRTusOptions::Metadata, FileTransferError> readMetadata(const JsValue& value) {
  const JsObject* object = value.asObject();
  MEVFLTRTusOptions::Metadata metadata;
  bool valid = object != nullptr;
  // A value that is no object loops over an empty one with `valid` already false, so both faults
  // end in the same message; an empty object passes as no metadata.
  for (const auto& [key, entry] : object ? *object : JsObject{}) {
    const std::string* text = entry.asString();
    if (!text || !isMetadataKey(key)) {
      valid = false;
      break;
    }
    metadata.emplace_back(key, *text);
  }
  if (!valid) {
    return invalidTusOption(
        "The option 'metadata' must be an object of strings whose keys hold no blank or comma.");
  }
  return metadata;
}

}  // namespace

std::expected<std::optional<MEVFLTRTusOptions>, FileTransferError> TusUploadOptions::read(
    const PluginCall& call) {
  const JsValue* protocol = givenValue(call.rawOption("protocol"));
  if (!protocol) return std::optional<MEVFLTRTusOptions>();
  // The comparison is exact, so "TUS" is refused.
  if (!protocol->asString() || *protocol->asString() != "tus") {
    return invalidTusOption("The option 'protocol' must be \"tus\".");
  }
  MEVFLTRTusOptions tus;
  if (const JsValue* chunkSize = givenValue(call.rawOption("chunkSize"))) {
    auto number = chunkSize->asInteger();
    if (!number || *number <= 0)
      return invalidTusOption("The option 'chunkSize' must be a positive integer.");
    tus.chunkSize = *number;
  }
  if (const JsValue* metadata = givenValue(call.rawOption("metadata"))) {
    auto read = readMetadata(*metadata);
    if (!read) return std::unexpected(read.error());
    tus.metadata = std::move(*read);
  }
  if (const JsValue* resume = givenValue(call.rawOption("resume"))) {
    if (!resume->isBool()) return invalidTusOption("The option 'resume' must be a boolean.");
    tus.resume = *resume->asBool();
  }
  return std::optional<MEVFLTRTusOptions>(std::move(tus));
}

}  // namespace mev
