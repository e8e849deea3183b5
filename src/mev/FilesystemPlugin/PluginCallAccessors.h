#pragma once

#include <optional>
#include <string>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/MEVFilesystemLib/MEVFILEEncoding.h"
#include "mev/MEVFilesystemLib/MEVFILEEncodingValueMapper.h"
#include "mev/MEVFilesystemLib/MEVFILESearchPath.h"

namespace mev {

/// The encoding an option asks for:
///   absent => byteBuffer (content travels as base64 text);  "ascii" => string(ascii)
///   "utf16" => string(utf16);  "utf8", "", "UTF-8", "latin1", ... => string(utf8)
MEVFILEEncoding getEncoding(const PluginCall& call, const std::string& key);

/// How the path of a call is read:
///   absent or "" => raw;  a known word => directory(its type);  any other text =>
///   directory(document) (so "documents" means the document directory)
MEVFILESearchPath getSearchPath(const PluginCall& call, const std::string& key);

/// As above, but absent, "" and unknown words give `withDefault`.
MEVFILESearchPath getSearchPath(const PluginCall& call, const std::string& key,
                                const MEVFILESearchPath& withDefault);

/// The content of a write from the "data" and "encoding" options:
///   data "hi", encoding "utf8" => string(utf8, "hi")
///   data "aGk=", no encoding => byteBuffer("hi");  data "data:;base64,aGk=" => byteBuffer("hi")
///   data missing, or not base64 without an encoding => absent
std::optional<MEVFILEEncodingValueMapper> getEncodingMapper(const PluginCall& call);

/// The rejection of a call whose options are missing or of the wrong kind, naming its method
/// (getUri for a method outside MEVFileMethod).
FilesystemError invalidInputFor(const PluginCall& call);

/// Settles a permission call: keep-alive false, then resolve {"publicStorage": "granted"}.
void handlePermissionSuccess(PluginCall& call);

}  // namespace mev
