#include "mev/FilesystemPlugin/PluginCallAccessors.h"

#include "mev/BridgeContract/Bridge.h"
#include "mev/FilesystemPlugin/DirectoryTypeVocabulary.h"
#include "mev/FilesystemPlugin/MEVFileMethod.h"

namespace mev {

MEVFILEEncoding getEncoding(const PluginCall& call, const std::string& key) {
  const std::optional<std::string> text = call.textOption(key);
  if (!text) return MEVFILEEncoding::byteBuffer();
  if (*text == "ascii") return MEVFILEEncoding::string(MEVFILEStringEncoding::ascii);
  if (*text == "utf16") return MEVFILEEncoding::string(MEVFILEStringEncoding::utf16);
  return MEVFILEEncoding::string(MEVFILEStringEncoding::utf8);
}

MEVFILESearchPath getSearchPath(const PluginCall& call, const std::string& key) {
  const std::optional<std::string> text = call.textOption(key);
  if (!text || text->empty()) return MEVFILESearchPath::raw();
  return MEVFILESearchPath::directory(
      createDirectoryType(*text).value_or(MEVFILEDirectoryType::document));
}

MEVFILESearchPath getSearchPath(const PluginCall& call, const std::string& key,
                                const MEVFILESearchPath& withDefault) {
  const std::optional<std::string> text = call.textOption(key);
  if (!text) return withDefault;
  if (auto type = createDirectoryType(*text)) return MEVFILESearchPath::directory(*type);
  return withDefault;
}

namespace {

// A long text left in the message it came in: base64 stays there, checked now and decoded only
// as it is written; text in an encoding, or a data URL, is read as the string it would have been.
std::optional<MEVFILEEncodingValueMapper> heldContent(const PluginCall& call,
                                                      const JsStreamedText& held) {
  const MEVFILEEncoding encoding = getEncoding(call, "encoding");
  if (auto textEncoding = encoding.stringEncoding()) {
    return MEVFILEEncodingValueMapper::string(*textEncoding, held.text());
  }
  if (const std::optional<std::string_view> text = held.heldText()) {
    if (auto content = MEVFILEEncodingValueMapper::base64(held.holder(), *text)) return content;
    std::optional<platform::Data> bytes = Bridge::decodeBase64OrDataURL(*text);
    if (!bytes) return std::nullopt;
    return MEVFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
  }
  std::optional<platform::Data> bytes = Bridge::decodeBase64OrDataURL(held.text());
  if (!bytes) return std::nullopt;
  return MEVFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
}

}  // namespace

std::optional<MEVFILEEncodingValueMapper> getEncodingMapper(const PluginCall& call) {
  // Read the text in place: base64 content can be large, and only its decoded bytes are kept.
  const JsValue* data = call.rawOption("data");
  // Bytes from the client are the content as they are, whatever the encoding says.
  if (const JsBytes* bytes = data ? data->asBytes() : nullptr) {
    return MEVFILEEncodingValueMapper::byteBuffer(
        platform::Data(bytes->data(), bytes->data() + bytes->size()));
  }
  if (const JsStreamedText* held = data ? data->asStreamedText() : nullptr) {
    return heldContent(call, *held);
  }
  if (!data || !data->isString()) return std::nullopt;
  const MEVFILEEncoding encoding = getEncoding(call, "encoding");
  if (auto textEncoding = encoding.stringEncoding()) {
    return MEVFILEEncodingValueMapper::string(*textEncoding, *data->asString());
  }
  std::optional<platform::Data> bytes = Bridge::decodeBase64OrDataURL(*data->asString());
  if (!bytes) return std::nullopt;
  return MEVFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
}

void handlePermissionSuccess(PluginCall& call) {
  call.setKeepAlive(false);
  call.resolve(JsObject{{"publicStorage", "granted"}});
}

FilesystemError invalidInputFor(const PluginCall& call) {
  return FilesystemError::invalidInput(
      fileMethodFromRawValue(call.methodName()).value_or(MEVFileMethod::getUri));
}

}  // namespace mev
