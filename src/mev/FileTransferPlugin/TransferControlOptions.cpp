/*
 * Checks the raw option values of a transfer call and turns them into typed settings. Absent and
 * null are folded together by present, so the readers see either a real value or none, and a
 * missing option keeps its default. The first bad option ends the reading with an
 * invalidParameters error, so the order of the checks decides which message the caller gets.
 * Overlong retry waits and stall times are cut to their limit, while a retry count, segment number
 * or priority out of range is refused.
 */
#include "mev/FileTransferPlugin/TransferControlOptions.h"

#include <algorithm>
#include <cctype>

namespace mev {

namespace {

using Failure = std::unexpected<FileTransferError>;
using platform::Digest;

// The message in readRetry spells this limit out as text, so the two must change together.
constexpr int mostRetries = 10;

Failure invalid(std::string message) {
  return Failure(FileTransferError::invalidParameters(std::move(message)));
}

// The option's value; null counts as absent.
const JsValue* present(const JsValue* value) {
  return value && !value->isNull() ? value : nullptr;
}

const JsValue* member(const JsObject& object, const std::string& key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : present(&found->second);
}

// Absent, not an integer, zero and negative all come back as nullopt. A caller that must tell
// absent from wrong has to test for presence first, as read does for maxBytesPerSecond.
std::optional<std::int64_t> positive(const JsValue* value) {
  auto number = value ? value->asInteger() : std::nullopt;
  if (!number || *number <= 0) return std::nullopt;
  return number;
}

// Members that are left out or null keep the defaults of Retry, so an empty object is accepted.
std::expected<MEVFLTRTransferControl::Retry, FileTransferError> readRetry(const JsValue& value) {
  const JsObject* object = value.asObject();
  if (!object) return invalid("The option 'retry' must be an object.");
  MEVFLTRTransferControl::Retry retry;
  if (const JsValue* count = member(*object, "count")) {
    auto number = count->asInteger();
    if (!number || *number < 0 || *number > mostRetries) {
      return invalid("The option 'retry.count' must be an integer from 0 to 10.");
    }
    retry.count = static_cast<int>(*number);
  }
  // Both waits take the same checks, each written through a pointer into retry. Zero is allowed,
  // and a wait above longestWait is lowered to it without an error.
  for (auto [key, field] : {std::pair{"delay", &retry.delay}, {"maxDelay", &retry.maxDelay}}) {
    const JsValue* given = member(*object, key);
    if (!given) continue;
    auto number = given->asInteger();
    if (!number || *number < 0) {
      return invalid(std::string("The option 'retry.") + key +
                     "' must be an integer of 0 or more (milliseconds).");
    }
    *field = std::min(*number, MEVFLTRTransferControl::longestWait);
  }
  return retry;
}

std::expected<MEVFLTRTransferControl::Checksum, FileTransferError> readChecksum(
    const JsValue& value) {
  const JsObject* object = value.asObject();
  if (!object) return invalid("The option 'checksum' must be an object.");
  const JsValue* name = member(*object, "algorithm");
  auto algorithm =
      name && name->asString() ? Digest::algorithmNamed(*name->asString()) : std::nullopt;
  // A missing name, a name that is not a string and an unknown algorithm all end here with the
  // same message.
  if (!algorithm) {
    return invalid("The checksum algorithm must be one of sha256, sha1, md5 and sha512.");
  }
  // The algorithm has to be known by now, because the digest is checked against it.
  const JsValue* hex = member(*object, "value");
  if (!hex || !hex->asString() || !Digest::isHexDigest(*algorithm, *hex->asString())) {
    return invalid("The checksum value must be the hex digest of its algorithm.");
  }
  std::string lower = *hex->asString();
  // The digest is kept in lower case, so "AB12" is stored as "ab12". The cast to unsigned char is
  // needed because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return MEVFLTRTransferControl::Checksum{*algorithm, std::move(lower)};
}

std::expected<MEVFLTRTransferControl::Stall, FileTransferError> readStall(const JsValue& value) {
  const JsObject* object = value.asObject();
  // A value that is no object leaves both numbers absent, so the single check below covers it
  // along with missing or non-positive members. Neither member has a default here.
  auto bytesPerSecond = object ? positive(member(*object, "bytesPerSecond")) : std::nullopt;
  auto seconds = object ? positive(member(*object, "seconds")) : std::nullopt;
  if (!bytesPerSecond || !seconds) {
    return invalid(
        "The option 'stall' must be an object with a positive integer 'bytesPerSecond' and "
        "'seconds'.");
  }
  return MEVFLTRTransferControl::Stall{*bytesPerSecond,
                                       std::min(*seconds, MEVFLTRTransferControl::longestStall)};
}

}  // namespace

// There are three outcomes: an error for a bad id, an empty optional when none was given, and the
// id itself.
std::expected<std::optional<std::string>, FileTransferError> TransferControlOptions::readId(
    const PluginCall& call) {
  const JsValue* value = present(call.rawOption("id"));
  if (!value) return std::optional<std::string>();
  const std::string* text = value->asString();
  if (!text || text->empty()) return invalid("The option 'id' must be a non-empty string.");
  return std::optional<std::string>(*text);
}

std::expected<MEVFLTRTransferControl, FileTransferError> TransferControlOptions::read(
    const PluginCall& call, Action action) {
  MEVFLTRTransferControl control;
  // For an upload the download options are not even looked at, so a malformed one does not fail
  // the call.
  if (action == Action::download) {
    if (const JsValue* resume = present(call.rawOption("resume"))) {
      if (!resume->isBool()) return invalid("The option 'resume' must be a boolean.");
      control.resume = *resume->asBool();
    }
  }
  if (const JsValue* retry = present(call.rawOption("retry"))) {
    auto read = readRetry(*retry);
    if (!read) return Failure(read.error());
    control.retry = *read;
  }
  if (action == Action::download) {
    if (const JsValue* checksum = present(call.rawOption("checksum"))) {
      auto read = readChecksum(*checksum);
      if (!read) return Failure(read.error());
      control.checksum = std::move(*read);
    }
  }
  if (action == Action::download) {
    if (const JsValue* segments = present(call.rawOption("segments"))) {
      auto number = segments->asInteger();
      // The range comes from mostSegments but the message names 16 in words of its own, so a new
      // limit has to be put in both places.
      if (!number || *number < 1 || *number > MEVFLTRTransferControl::mostSegments) {
        return invalid("The option 'segments' must be an integer from 1 to 16.");
      }
      control.segments = static_cast<int>(*number);
    }
  }
  if (const JsValue* limit = present(call.rawOption("maxBytesPerSecond"))) {
    // Zero is refused instead of being taken as unset: positive gives nullopt for it, which is
    // also what the field holds when the option is left out.
    control.maxBytesPerSecond = positive(limit);
    if (!control.maxBytesPerSecond) {
      return invalid("The option 'maxBytesPerSecond' must be a positive integer.");
    }
  }
  if (const JsValue* stall = present(call.rawOption("stall"))) {
    auto read = readStall(*stall);
    if (!read) return Failure(read.error());
    control.stall = *read;
  }
  return control;
}

std::expected<std::optional<TransferControlOptions::Background>, FileTransferError>
TransferControlOptions::readBackground(const PluginCall& call,
                                       const std::optional<std::string>& id) {
  const JsValue* flag = present(call.rawOption("background"));
  if (!flag) return std::optional<Background>();
  if (!flag->isBool()) return invalid("The option 'background' must be a boolean.");
  // An explicit false ends here like an absent flag, before id and priority are checked, so
  // {background: false, priority: 99} is no error.
  if (!*flag->asBool()) return std::optional<Background>();
  // This comes before the priority check, so a call with no id and a priority of 10 is told about
  // the id.
  if (!id) return invalid("The option 'id' is required for a background transfer.");
  Background background;
  if (const JsValue* priority = present(call.rawOption("priority"))) {
    auto number = priority->asInteger();
    if (!number || *number < 0 || *number > 9) {
      return invalid("The option 'priority' must be an integer from 0 to 9.");
    }
    background.priority = static_cast<int>(*number);
  }
  return std::optional<Background>(background);
}

}  // namespace mev
