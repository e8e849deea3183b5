/*
 * Maps a request target to a file, its content type and a status. `lookup` decodes the path, tries
 * the configured routes, and otherwise resolves the path below the web application directory.
 * Symbolic links are resolved before the containment check, so it judges where a file really lies.
 * Nothing is cached: each lookup asks the file system again.
 */
#include "StaticFileHandler.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "AccessPolicy.h"
#include "mev/foundation/MimeTypes.h"

namespace mev::platform::bridge {

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Percent-decodes a path; absent for a broken escape or an encoded NUL.
std::optional<std::string> decodePath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Both digits must exist: "%4" has size 2, so at index 0 the test 2 >= 2 rejects it, while
      // "%41" passes.
      if (i + 2 >= path.size()) return std::nullopt;
      int high = hexValue(path[i + 1]);
      int low = hexValue(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoding is a single pass, so "%252e" becomes "%2e"
      // and stays that way.
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Catches a raw NUL as well as "%00"; either would cut the path short once it is passed on as
    // a C string.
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
    // Compares whole segments, so "/a/../b" matches but "/a..b" does not. The path must be decoded
    // already, or "%2e%2e" would go unnoticed.
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

/// realpath(3) of a path; absent when it does not exist (or cannot be resolved).
std::optional<fs::path> realPath(const fs::path& path) {
  // Given a null buffer, `realpath` allocates the result with malloc, hence `free` as the deleter.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool isTextType(std::string_view type) {
  return type.starts_with("text/") || type == "application/javascript" ||
         type == "application/json" || type == "application/xml" || type.ends_with("+xml") ||
         type.ends_with("+json");
}

}  // namespace

Result<StaticFileHandler> StaticFileHandler::make(const fs::path& webAppDirectory,
                                                  std::map<std::string, fs::path> routes) {
  // The root is stored in resolved form because `contains` compares it as text with other resolved
  // paths.
  std::optional<fs::path> root = realPath(webAppDirectory);
  std::error_code ec;
  if (!root || !fs::is_directory(*root, ec)) {
    return fail(
        Error(std::string(fileErrorDomain), static_cast<std::int64_t>(FileErrorCode::noSuchFile),
              "The web application directory '" + webAppDirectory.string() + "' doesn't exist."));
  }
  return StaticFileHandler(std::move(*root), std::move(routes));
}

StaticFileHandler::Lookup StaticFileHandler::lookup(std::string_view target) const {
  std::optional<std::string> path = decodePath(targetPath(target));
  if (!path || path->empty() || path->front() != '/') return {Status::badRequest, {}, {}};
  // Routes match the whole decoded path and come before the directory rules, so their files may
  // lie outside the root. They are resolved here, not in `make`, so a routed file may appear after
  // start.
  if (auto route = routes_.find(*path); route != routes_.end()) {
    std::optional<fs::path> real = realPath(route->second);
    return real ? fileLookup(*real) : Lookup{Status::notFound, {}, {}};
  }
  if (hasDotSegment(*path)) return {Status::forbidden, {}, {}};
  return lookupInside(*path);
}

StaticFileHandler::Lookup StaticFileHandler::lookupInside(const std::string& decodedPath) const {
  // The leading slash must go, because joining an absolute path would replace the root. For "/"
  // nothing is left, so the root itself is resolved and its index page served.
  std::optional<fs::path> real = realPath(root_ / fs::path(decodedPath).relative_path());
  if (!real) return {Status::notFound, {}, {}};
  if (!contains(*real)) return {Status::forbidden, {}, {}};
  std::error_code ec;
  if (fs::is_directory(*real, ec)) {
    // A directory serves its index page, never a listing.
    real = realPath(*real / "index.html");
    if (!real) return {Status::notFound, {}, {}};
    // Checked again because the index page may itself be a link leading out of the root.
    if (!contains(*real)) return {Status::forbidden, {}, {}};
  }
  return fileLookup(*real);
}

StaticFileHandler::Lookup StaticFileHandler::fileLookup(const fs::path& realPath) const {
  std::error_code ec;
  // Directories, pipes and devices count as not found, so a route that names a directory does not
  // get its index page.
  if (!fs::is_regular_file(realPath, ec)) return {Status::notFound, {}, {}};
  return {Status::ok, realPath, contentTypeForFile(realPath)};
}

bool StaticFileHandler::contains(const fs::path& realPath) const {
  const std::string& root = root_.native();
  const std::string& path = realPath.native();
  if (path == root) return true;
  // The added slash keeps siblings out: with root "/srv/app", "/srv/app2/x" does not match
  // "/srv/app/". A root of "/" already ends in one.
  std::string prefix = root.ends_with('/') ? root : root + "/";
  return path.starts_with(prefix);
}

std::string contentTypeForFile(const fs::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::optional<std::string> type = mimeTypeForExtension(extension);
  if (!type) return "application/octet-stream";
  // Text types gain a charset, so "image/svg+xml" is sent with "; charset=utf-8" and "image/png"
  // unchanged.
  return isTextType(*type) ? *type + "; charset=utf-8" : *type;
}

}  // namespace mev::platform::bridge
