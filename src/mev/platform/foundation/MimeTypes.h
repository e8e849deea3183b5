#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mev::platform {

/// An immutable table from file-name extensions to MIME types, read from text in the mime.types
/// format ("type ext ext ..." per line, "#" starts a comment). The first line naming an extension
/// gives its type. A built-in table of common types answers for extensions the text lacks.
/// Lookups are case-insensitive: "JSON" => "application/json"; "" => absent; "nope" => absent.
/// "js" and "mjs" give "text/javascript" (the registered type; /etc/mime.types agrees).
/// Thread rules: a table is immutable, so lookups may run on any thread.
class MimeTypes {
 public:
  /// A table of the given mime.types text over the built-in one.
  static MimeTypes parse(std::string_view mimeTypesText);
  /// The built-in table alone.
  static MimeTypes builtIn();
  /// The process-wide table: /etc/mime.types (or the built-in table alone when it cannot be
  /// read), parsed once on first use.
  static const MimeTypes& system();

  std::optional<std::string> typeForExtension(std::string_view extension) const;

 private:
  std::unordered_map<std::string, std::string> byExtension_;
};

/// The preferred MIME type of a file-name extension (case-insensitive), from /etc/mime.types with
/// a small built-in fallback table; absent for an empty or unknown extension.
/// "png" => "image/png", "TXT" => "text/plain".
std::optional<std::string> mimeTypeForExtension(std::string_view extension);

}  // namespace mev::platform
