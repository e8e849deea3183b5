#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform::bridge {

/// Maps request targets to files of the web application directory, refusing everything outside.
///
///   lookup("/")                    => ok, DIR/index.html, "text/html; charset=utf-8"
///   lookup("/css/a.css?v=2")       => ok, DIR/css/a.css, "text/css; charset=utf-8"
///   lookup("/mev-client.js")       => ok, the bundled JavaScript client (a fixed route)
///   lookup("/sub/")                => ok with DIR/sub/index.html, or notFound (no listings)
///   lookup("/../etc/passwd")       => forbidden     lookup("/%2e%2e/x") => forbidden
///   lookup("/link-to-outside")     => forbidden (the real path leaves DIR)
///   lookup("/missing.txt")         => notFound      lookup("/%zz") => badRequest
///
/// Files are opened through the host's file manager, DIR as a sandbox directory: the target
/// resolves as the kernel walks it, anything leading outside is forbidden, and the file is opened
/// beneath DIR's descriptor, so a link swapped in meanwhile is refused, not followed. The lookup
/// hands over the open file. Thread rules: immutable after `make`; safe from any thread.
class StaticFileHandler {
 public:
  enum class Status { ok, badRequest, forbidden, notFound };
  struct Lookup {
    Status status = Status::notFound;
    FileDescriptor file;      ///< the open file, for `ok`
    std::string contentType;  ///< for `ok`
  };

  /// Fails when the web application directory does not exist or is not a directory.
  /// `routes` are fixed paths ("/mev-client.js") answered with files outside the directory.
  static Result<StaticFileHandler> make(std::shared_ptr<const FileManager> fileManager,
                                        const std::filesystem::path& webAppDirectory,
                                        std::map<std::string, std::filesystem::path> routes);

  Lookup lookup(std::string_view target) const;
  /// The web application directory, a URL confined to itself.
  const URL& root() const { return root_; }

 private:
  StaticFileHandler(std::shared_ptr<const FileManager> fileManager, URL root,
                    std::map<std::string, std::filesystem::path> routes)
      : fileManager_(std::move(fileManager)), root_(std::move(root)), routes_(std::move(routes)) {}

  Lookup lookupInside(const std::string& relativePath) const;

  std::shared_ptr<const FileManager> fileManager_;
  URL root_;
  std::map<std::string, std::filesystem::path> routes_;
};

/// The Content-Type of a file by its extension; text types get "; charset=utf-8", unknown ones
/// "application/octet-stream".  "a.js" => "text/javascript; charset=utf-8", "x.png" => "image/png"
std::string contentTypeForFile(const std::filesystem::path& file);

}  // namespace mev::platform::bridge
