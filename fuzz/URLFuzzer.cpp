// URL values: any text parses or not without a fault, a parsed URL reads back as itself and every
// URL derived from it is a URL again; the file URL of an absolute path gives that path back
// (without its trailing "/"), and its standardized form matches a reference of the dot rules.
// The input is the text; up to its first line feed it is also the base and the rest a component.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mev/platform/foundation/URL.h"

namespace {

using mev::platform::URL;

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s, on %zu bytes of input\n", what, input.size());
  std::abort();
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Segments after the leading "/" ("/a//b" => a, "", b).
std::vector<std::string> segments(const std::string& absolutePath) {
  std::vector<std::string> out;
  std::size_t at = 1;
  while (true) {
    std::size_t slash = absolutePath.find('/', at);
    out.push_back(absolutePath.substr(at, slash - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return out;
}

// Empty segments and "." dropped, ".." taking the previous segment (none at the root), a trailing
// "/" kept.
std::string referenceStandardized(const std::string& absolutePath) {
  std::vector<std::string> kept;
  for (const std::string& segment : segments(withoutTrailingSlashes(absolutePath))) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (const std::string& segment : kept) out += "/" + segment;
  if (out.empty()) return "/";
  if (absolutePath.size() > 1 && absolutePath.back() == '/') out += '/';
  return out;
}

void touchEveryAccessor(const URL& url) {
  (void)url.scheme();
  (void)url.host();
  (void)url.port();
  (void)url.encodedPath();
  (void)url.query();
  (void)url.path();
  (void)url.urlPath();
  (void)url.isFileURL();
  (void)url.hasDirectoryPath();
  (void)url.lastPathComponent();
  (void)url.pathExtension();
}

// A URL value always holds URL text: it parses again to itself.
void expectURLText(const URL& url, const char* what, std::string_view input) {
  std::optional<URL> again = URL::parse(url.absoluteString());
  if (!again || !(*again == url)) fault(what, input);
  touchEveryAccessor(url);
}

// A URL derived from another changes its path only: whatever the path or component, the scheme
// and the host stay those of the original.
void expectDerived(const URL& derived, const URL& original, const char* what,
                   std::string_view input) {
  expectURLText(derived, what, input);
  if (derived.scheme() != original.scheme() || derived.host() != original.host()) {
    fault(what, input);
  }
}

void parsedText(std::string_view text, std::string_view component) {
  std::optional<URL> url = URL::parse(text);
  if (!url) return;
  if (url->absoluteString() != text) fault("parse changed the text", text);
  expectURLText(*url, "a parsed URL does not parse again", text);
  expectDerived(url->appendingPathComponent(component), *url, "appendingPathComponent", text);
  expectDerived(url->appendingPath(component), *url, "appendingPath", text);
  expectDerived(url->deletingLastPathComponent(), *url, "deletingLastPathComponent", text);
  expectDerived(url->standardizedFileURL(), *url, "standardizedFileURL", text);
}

void fileURLOfPath(const std::string& path, std::string_view component, std::string_view input) {
  URL url = URL::fileURL(path);
  expectURLText(url, "fileURL is not URL text", input);
  if (!url.isFileURL() || url.host()) fault("fileURL is not a local file URL", input);
  if (url.path() != withoutTrailingSlashes(path)) fault("fileURL(path).path() != path", input);
  if (url.hasDirectoryPath() != (path.back() == '/')) fault("fileURL lost the trailing /", input);
  if (!URL::fileURL(path, true).hasDirectoryPath())
    fault("fileURL(path, true) is no directory", input);

  std::string standardized = URL(url).standardizedFileURL().path();
  if (standardized != withoutTrailingSlashes(referenceStandardized(path))) {
    fault("standardizedFileURL differs from the reference", input);
  }

  if (component.find('/') != std::string_view::npos) return;
  URL child = url.appendingPathComponent(component);
  expectDerived(child, url, "appendingPathComponent of a file URL", input);
  std::string expected =
      withoutTrailingSlashes((path.back() == '/' ? path : path + "/") + std::string(component));
  if (child.path() != expected) fault("appendingPathComponent lost the component", input);
  if (!component.empty() && child.lastPathComponent() != component) {
    fault("lastPathComponent is not the appended component", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string_view base = input.substr(0, newline);
  std::string_view component =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  parsedText(input, component);
  if (newline != std::string_view::npos) parsedText(base, component);
  fileURLOfPath("/" + std::string(base), component, input);
  return 0;
}
