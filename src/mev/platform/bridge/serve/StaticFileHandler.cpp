/*
 * Turns a request target into an open file with its content type, or into a status that says why
 * there is none. The path is percent-decoded first, and every later check works on the decoded
 * form. Fixed routes are tried next, and any other path is looked up below the root directory.
 * Both ways open the file through `openFile`, so a successful lookup carries the descriptor itself
 * and not a path to be opened again.
 */
#include "mev/platform/bridge/serve/StaticFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "mev/platform/bridge/serve/AccessPolicy.h"
#include "mev/platform/foundation/ContainmentError.h"
#include "mev/platform/foundation/MimeTypes.h"
#include "mev/platform/foundation/PercentEncoding.h"

namespace mev::platform::bridge {

namespace fs = std::filesystem;

namespace {

/// Percent-decodes a path; absent for a broken escape or an encoded NUL.
std::optional<std::string> decodePath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // An escape needs two more characters: "%4" at the end of the path is refused.
      if (i + 2 >= path.size()) return std::nullopt;
      int high = hexDigitValue(path[i + 1]);
      int low = hexDigitValue(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For example "%2F" gives 2 * 16 + 15 = 47, which is "/".
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Catches a raw NUL as well as "%00"; C file calls would end the path there and open a
    // different name.
    if (c == '\0') return std::nullopt;
    decoded.push_back(c);
  }
  return decoded;
}

/// Whether any "/"-separated segment is "." or "..". Browsers remove such segments before
/// sending, so one that arrives (often percent-encoded) is an attempt to climb out.
bool hasDotSegment(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    // Compares whole segments, so a name such as "..a" or "a..b" passes.
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

/// What opening a target gave: a regular file (then held in `file`), a directory, nothing, or a
/// refusal because it leads outside.
enum class Opened { file, directory, missing, forbidden };

// Sets `file` only for a regular file. The type is read from the open descriptor and not from the
// path, so the file checked is the one served even if the path is replaced meanwhile.
Opened openFile(const FileManager& fileManager, const URL& url, FileDescriptor& file) {
  auto opened = fileManager.openForReading(url);
  // A containment error is kept apart from other failures, so that the caller can answer forbidden
  // instead of not found.
  if (!opened) return opened.error().is<ContainmentError>() ? Opened::forbidden : Opened::missing;
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return Opened::missing;
  if (S_ISDIR(st.st_mode)) return Opened::directory;
  // Devices, pipes and sockets count as missing.
  if (!S_ISREG(st.st_mode)) return Opened::missing;
  file = std::move(*opened);
  return Opened::file;
}

// Decides which types get a charset; the suffix tests take in types such as "image/svg+xml".
bool isTextType(std::string_view type) {
  return type.starts_with("text/") || type == "application/javascript" ||
         type == "application/json" || type == "application/xml" || type.ends_with("+xml") ||
         type.ends_with("+json");
}

}  // namespace

Result<StaticFileHandler> StaticFileHandler::make(std::shared_ptr<const FileManager> fileManager,
                                                  const fs::path& webAppDirectory,
                                                  std::map<std::string, fs::path> routes) {
  std::error_code ec;
  // Made absolute, so that a later change of the working directory does not move the root.
  fs::path absolute = fs::absolute(webAppDirectory, ec).lexically_normal();
  URL root = URL::fileURL(absolute.string(), true).sandboxed();
  bool isDirectory = false;
  if (!fileManager->fileExists(root, isDirectory) || !isDirectory) {
    return fail(
        Error(std::string(fileErrorDomain), static_cast<std::int64_t>(FileErrorCode::noSuchFile),
              "The web application directory '" + webAppDirectory.string() + "' doesn't exist."));
  }
  return StaticFileHandler(std::move(fileManager), std::move(root), std::move(routes));
}

StaticFileHandler::Lookup StaticFileHandler::lookup(std::string_view target) const {
  // Decoding comes before the route lookup and the dot check, so "%2e%2e" is seen as "..".
  std::optional<std::string> path = decodePath(targetPath(target));
  if (!path || path->empty() || path->front() != '/') return {Status::badRequest, {}, {}};
  // Routes match the whole decoded path exactly, and win over a file of the same name in the
  // directory.
  if (auto route = routes_.find(*path); route != routes_.end()) {
    // A fixed route names a file of the host's own choosing, outside the directory.
    Lookup found{Status::notFound, {}, {}};
    // A route has no index page: one that names a directory is not found.
    if (openFile(*fileManager_, URL::fileURL(route->second.string()), found.file) != Opened::file) {
      return found;
    }
    found.status = Status::ok;
    found.contentType = contentTypeForFile(route->second);
    return found;
  }
  if (hasDotSegment(*path)) return {Status::forbidden, {}, {}};
  // The leading "/" is dropped to make the path relative, so "/" becomes the empty string, which
  // stands for the root itself.
  return lookupInside(path->substr(1));
}

StaticFileHandler::Lookup StaticFileHandler::lookupInside(const std::string& relativePath) const {
  URL url = relativePath.empty() ? root_ : root_.appendingPath(relativePath);
  // The first pass tries the path itself, the second the index page of a directory. If
  // "index.html" is a directory too, the loop ends and the result is not found.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Lookup found{Status::notFound, {}, {}};
    switch (openFile(*fileManager_, url, found.file)) {
      case Opened::forbidden:
        return {Status::forbidden, {}, {}};
      case Opened::missing:
        return found;
      case Opened::file:
        found.status = Status::ok;
        found.contentType = contentTypeForFile(url.path());
        return found;
      case Opened::directory:
        // A directory serves its index page, never a listing.
        url = url.appendingPathComponent("index.html");
        break;
    }
  }
  return {Status::notFound, {}, {}};
}

std::string contentTypeForFile(const fs::path& file) {
  std::string extension = file.extension().string();
  // `extension` includes the dot: ".js" becomes "js".
  if (!extension.empty()) extension.erase(0, 1);
  std::optional<std::string> type = mimeTypeForExtension(extension);
  if (!type) return "application/octet-stream";
  // "text/html" becomes "text/html; charset=utf-8", while "image/png" stays as it is.
  return isTextType(*type) ? *type + "; charset=utf-8" : *type;
}

}  // namespace mev::platform::bridge
