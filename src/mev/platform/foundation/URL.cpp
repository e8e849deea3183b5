#include "mev/platform/foundation/URL.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mev/platform/foundation/PathResolver.h"
#include "mev/platform/foundation/PercentEncoding.h"
#include "mev/platform/foundation/SandboxDirectory.h"

namespace mev::platform {

namespace {

/// A URL text cut around its path: `head` (scheme and authority), the encoded `path`, and `tail`
/// (query and fragment). Joining the three gives the text back.
struct PathSplit {
  std::string_view head;
  std::string_view path;
  std::string_view tail;
  bool hasAuthority = false;
  bool hasScheme = false;
};

constexpr std::string_view fileScheme = "file://";

/// `plainFile`: the text is `fileScheme` and a path, known to read back as one (see `URL`).
PathSplit splitAroundPath(std::string_view text, bool plainFile) {
  if (plainFile) {
    return {text.substr(0, fileScheme.size()), text.substr(fileScheme.size()), {}, true, true};
  }
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return {{}, text, {}, false};
  std::string_view path = parsed->encoded_path();
  std::size_t tail = 0;
  if (parsed->has_query()) tail += 1 + parsed->encoded_query().size();
  if (parsed->has_fragment()) tail += 1 + parsed->encoded_fragment().size();
  std::size_t start = text.size() - tail - path.size();
  return {text.substr(0, start), text.substr(start, path.size()), text.substr(start + path.size()),
          parsed->has_authority(), parsed->has_scheme()};
}

/// `path` escaped where it would not read back as a path: without an authority a leading "//"
/// reads as one, and in a relative reference a ":" in the first segment makes a scheme. The
/// escapes decode to the same path.   "//h/x" => "/%2Fh/x";  "a:b/c" (relative) => "a%3Ab/c"
std::string pathThatReadsBack(std::string path, const PathSplit& split) {
  if (split.hasAuthority) return path;
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') path = "/%2F" + path.substr(2);
  if (split.hasScheme) return path;
  std::size_t firstSegmentEnd = std::min(path.find('/'), path.size());
  for (std::size_t at = 0; at < firstSegmentEnd; ++at) {
    if (path[at] != ':') continue;
    path.replace(at, 1, "%3A");
    firstSegmentEnd += 2;
  }
  return path;
}

/// Decodes "%XX" escapes to bytes whatever they form; a malformed escape stays as written.
std::string decodeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexDigitValue(text[i + 1]);
      int low = hexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

/// The last encoded segment of a path, a trailing "/" ignored ("/" for the root).
std::string_view lastEncodedSegment(std::string_view path) {
  path = withoutTrailingSlashes(path);
  if (path == "/") return path;
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string currentDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

bool isDotSegment(std::string_view encoded, std::string_view dots) {
  return encoded == dots || decodeBytes(encoded) == dots;
}

/// Encoded segments of an absolute path without the leading "/" ("/a/b/" => a, b, "").
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

/// "." dropped and ".." applied; a trailing "/" is kept when the path had one.
std::string standardizedPath(std::string_view path) {
  bool trailingSlash = path.size() > 1 && path.back() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view segment : segmentsOf(withoutTrailingSlashes(path))) {
    if (segment.empty() || isDotSegment(segment, ".")) continue;
    if (isDotSegment(segment, "..")) {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty()) return "/";
  if (trailingSlash) out += '/';
  return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  // The parser takes "ht://a@@b" as authority "a@" and path "@b"; after an authority a path is
  // empty or starts with "/", or it would read as part of the host once edited.
  std::string_view path = parsed->encoded_path();
  if (parsed->has_authority() && !path.empty() && path.front() != '/') return std::nullopt;
  return URL(std::string(text));
}

std::optional<URL> URL::resolving(std::string_view reference) const {
  auto base = boost::urls::parse_uri(text_);
  auto relative = boost::urls::parse_uri_reference(reference);
  if (!base || !relative) return std::nullopt;
  boost::urls::url resolved;
  if (!boost::urls::resolve(*base, *relative, resolved)) return std::nullopt;
  return parse(std::string(resolved.buffer()));
}

URL URL::fileURL(std::string_view path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    absolute = currentDirectory();
    if (absolute.back() != '/') absolute += '/';
  }
  absolute += path;
  std::string text(fileScheme);
  appendPercentEncoded(text, absolute, AllowedCharacters::urlPathAllowed);
  return URL(std::move(text), nullptr, true);
}

URL URL::fileURL(std::string_view path, bool isDirectory) {
  URL url = fileURL(path);
  if (isDirectory && url.text_.back() != '/') url.text_ += '/';
  return url;
}

std::optional<std::string> URL::scheme() const {
  if (plainFile_) return std::string("file");
  auto parsed = boost::urls::parse_uri_reference(text_);
  if (!parsed || !parsed->has_scheme()) return std::nullopt;
  return std::string(parsed->scheme());
}

std::optional<std::string> URL::host() const {
  auto parsed = boost::urls::parse_uri_reference(text_);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string host = parsed->host();
  // "file:///x" has an authority with an empty host; it counts as no host at all.
  if (host.empty()) return std::nullopt;
  return host;
}

std::optional<int> URL::port() const {
  auto parsed = boost::urls::parse_uri_reference(text_);
  if (!parsed || !parsed->has_port()) return std::nullopt;
  std::string_view digits = parsed->port();
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int port = 0;
  for (char c : digits) port = port * 10 + (c - '0');
  return port;
}

std::string URL::encodedPath() const {
  return std::string(splitAroundPath(text_, plainFile_).path);
}

std::optional<std::string> URL::query() const {
  auto parsed = boost::urls::parse_uri_reference(text_);
  if (!parsed || !parsed->has_query()) return std::nullopt;
  return std::string(parsed->encoded_query());
}

std::string URL::path() const {
  return decodeBytes(withoutTrailingSlashes(splitAroundPath(text_, plainFile_).path));
}

std::string URL::urlPath() const {
  std::string_view path = splitAroundPath(text_, plainFile_).path;
  return removingPercentEncoding(path).value_or(std::string(path));
}

bool URL::isFileURL() const {
  if (plainFile_) return true;
  std::optional<std::string> s = scheme();
  if (!s || s->size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = (*s)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "file"[i]) return false;
  }
  return true;
}

bool URL::hasDirectoryPath() const {
  std::string_view path = splitAroundPath(text_, plainFile_).path;
  return !path.empty() && path.back() == '/';
}

URL URL::appendingPathComponent(std::string_view component) const {
  PathSplit split = splitAroundPath(text_, plainFile_);
  std::string path(split.path);
  if (path.empty() ? split.hasAuthority : path.back() != '/') path += '/';
  path += percentEncode(component, AllowedCharacters::urlPathAllowed);
  std::string text(split.head);
  text += pathThatReadsBack(std::move(path), split);
  text += split.tail;
  return URL(std::move(text), sandbox_, plainFile_);
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
  if (!plainFile_) {
    URL url = appendingPathComponent(component);
    return isDirectory && !url.hasDirectoryPath() ? url.appendingPathComponent("") : url;
  }
  // The path is the end of the text: the component goes straight after it.
  std::string text;
  text.reserve(text_.size() + component.size() + component.size() / 2 + 2);
  text = text_;
  if (text.back() != '/') text.push_back('/');
  appendPercentEncoded(text, component, AllowedCharacters::urlPathAllowed);
  if (isDirectory && text.back() != '/') text.push_back('/');
  return URL(std::move(text), sandbox_, true);
}

URL URL::appendingPath(std::string_view relativePath) const {
  if (relativePath.empty()) return *this;
  return appendingPathComponent(relativePath);
}

URL URL::deletingLastPathComponent() const {
  PathSplit split = splitAroundPath(text_, plainFile_);
  std::string_view path = withoutTrailingSlashes(split.path);
  std::string parent;
  std::string_view last = lastEncodedSegment(path);
  if (path.empty() || path == "/") {
    parent = std::string(split.path);
  } else if (isDotSegment(last, "..")) {
    // The parent of "a/.." lies one level further up.
    parent = std::string(path) + "/../";
  } else {
    std::string_view before = path.substr(0, path.size() - last.size());
    if (isDotSegment(last, ".")) {
      parent = std::string(before) + "../";
    } else if (before.empty()) {
      parent = "./";
    } else {
      parent = std::string(before);
    }
  }
  std::string text(split.head);
  text += parent;
  text += split.tail;
  return URL(std::move(text), sandbox_, plainFile_);
}

std::string URL::lastPathComponent() const {
  return decodeBytes(lastEncodedSegment(splitAroundPath(text_, plainFile_).path));
}

std::string URL::pathExtension() const {
  std::string name = lastPathComponent();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

URL URL::standardizedFileURL() const {
  if (!isFileURL()) return *this;
  PathSplit split = splitAroundPath(text_, plainFile_);
  if (split.path.empty() || split.path.front() != '/') return *this;
  std::string text(split.head);
  text += standardizedPath(split.path);
  text += split.tail;
  return URL(std::move(text), sandbox_, plainFile_);
}

URL URL::resolvingSymlinksInPath() const {
  if (!isFileURL()) return *this;
  auto resolved = PathResolver::resolve(path(), FinalLink::follow);
  if (!resolved) return standardizedFileURL();
  // What does not exist, reached through no link, keeps the mark of a directory as the
  // standardized URL does.
  struct stat st {};
  const bool missing = ::lstat(resolved->c_str(), &st) != 0;
  URL standardized = standardizedFileURL();
  const bool asWritten = standardized.path() == *resolved;
  return missing && asWritten ? standardized : fileURL(*resolved);
}

URL URL::sandboxed() const {
  std::optional<std::string> below = pathInSandbox();
  if (below && below->empty()) return *this;
  if (below) return confinedTo(std::make_shared<const SandboxDirectory>(sandbox_, path()));
  return confinedTo(std::make_shared<const SandboxDirectory>(path()));
}

URL URL::confinedTo(std::shared_ptr<const SandboxDirectory> sandbox) const {
  return URL(text_, std::move(sandbox), plainFile_);
}

URL URL::withSandboxOf(const URL& other) const {
  return URL(text_, other.sandbox_, plainFile_);
}

std::optional<std::string> URL::pathInSandbox() const {
  if (!sandbox_) return std::nullopt;
  std::string decoded = path();
  const std::string& root = sandbox_->path();
  if (decoded == root) return std::string();
  std::string prefix = root == "/" ? root : root + "/";
  if (!decoded.starts_with(prefix)) return std::nullopt;
  return decoded.substr(prefix.size());
}

}  // namespace mev::platform
