#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mev::platform {

class SandboxDirectory;

/// An absolute or relative URL value, kept as its percent-encoded text.
///
/// File URLs are written "file://" + the absolute path, every byte outside
/// `A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , ; = : @ /` percent-encoded with upper-case hex:
///   URL::fileURL("/C/a b.txt")  =>  "file:///C/a%20b.txt"
/// A URL naming a directory ends with "/". Equality compares the text.
///
/// Thread rules: a value type; distinct values may be used from any thread.
class URL {
 public:
  /// Parses `text` as an RFC 3986 URI reference (Boost.URL). Absent when it does not parse; an
  /// empty text never parses.
  ///   parse("https://h/p?q=1") => scheme "https";  parse("notes/a.txt") => relative, no scheme;
  ///   parse("/a b") => absent (a blank is not allowed).
  static std::optional<URL> parse(std::string_view text);

  /// The file URL of a file-system path. A relative path is taken against the current directory;
  /// a trailing "/" is kept and marks a directory. The file system is not consulted.
  ///   fileURL("/C/x")  => "file:///C/x";   fileURL("/C/d/") => "file:///C/d/"
  static URL fileURL(std::string_view path);
  /// The URL that `reference` names when read against this absolute URL (RFC 3986 resolution);
  /// absent when `reference` is no URL reference or this URL has no scheme.
  ///   "http://h/files/".resolving("abc") => "http://h/files/abc"
  ///   "http://h/files/".resolving("/up/1") => "http://h/up/1"; "https://o/x" stays as it is
  std::optional<URL> resolving(std::string_view reference) const;
  /// As above, with a trailing "/" added when `isDirectory` and missing.
  static URL fileURL(std::string_view path, bool isDirectory);

  /// The full percent-encoded text.
  const std::string& absoluteString() const { return text_; }

  /// Scheme as written in the text ("HTTPS" stays "HTTPS"); absent for a relative reference.
  std::optional<std::string> scheme() const;
  /// Host, percent-decoded; absent when the URL has no authority or its host is empty, so a file
  /// URL written "file:///x" has no host.   "https://h:81/p" => "h";  "file://var/x" => "var"
  std::optional<std::string> host() const;
  /// Port when the text names one.
  std::optional<int> port() const;
  /// The percent-encoded path as written.
  std::string encodedPath() const;
  /// The percent-encoded query without "?", when present.
  std::optional<std::string> query() const;

  /// The decoded path without a trailing "/" (except for "/" itself): the file-system path of a
  /// file URL. Every escape becomes its byte, whether or not the bytes form UTF-8.
  ///   "file:///C/a%20b/" => "/C/a b";  "file:///C/%FF" => "/C/\xFF"
  std::string path() const;
  /// The decoded path exactly as it stands, a trailing "/" kept; when the escapes do not decode
  /// (malformed, or not UTF-8), the path undecoded.
  ///   "file:///C/a%20b/" => "/C/a b/";  "file:///C/%FF" => "/C/%FF"
  std::string urlPath() const;

  bool isFileURL() const;
  /// True when the path ends with "/".
  bool hasDirectoryPath() const;

  /// Appends one component (percent-encoded into the path). An empty component adds a trailing
  /// "/".   "file:///C/d".appendingPathComponent("") => "file:///C/d/"
  ///        "file:///C/d/".appendingPathComponent("a b") => "file:///C/d/a%20b"
  URL appendingPathComponent(std::string_view component) const;
  /// As above, with a trailing "/" added when `isDirectory` and missing: a directory's child
  /// as a listing names it.   "file:///C/d/".appendingPathComponent("s", true) => "file:///C/d/s/"
  URL appendingPathComponent(std::string_view component, bool isDirectory) const;
  /// Appends a relative path of one or more components; a trailing "/" in it marks a directory.
  ///   "file:///C/D/".appendingPath("sub/../x.txt") => "file:///C/D/sub/../x.txt"
  URL appendingPath(std::string_view relativePath) const;
  /// Drops the last component, leaving a directory URL. A last component ".." or "." is not
  /// dropped but stepped over, so the result still names the parent.
  ///   "file:///C/d/x.txt" => "file:///C/d/";  "file:///C/d/" => "file:///C/"; "file:///" stays;
  ///   "file:///C/d/.." => "file:///C/d/../../"
  URL deletingLastPathComponent() const;
  /// Last component, decoded, without a trailing "/".   "file:///C/a%20b/" => "a b"
  std::string lastPathComponent() const;
  /// Extension of the last component without the dot; empty when none ("x.tar.gz" => "gz",
  /// ".hidden" => "").
  std::string pathExtension() const;

  /// File URLs only: "." components dropped and ".." components applied to the path (".." at the
  /// root stays at the root; "%2E" counts as "."); a trailing "/" is kept. Other URLs are returned
  /// unchanged.   "file:///C/./d/../x/" => "file:///C/x/";  "file:///C/d/.." => "file:///C"
  URL standardizedFileURL() const;
  /// File URLs only: the path as realpath(3) gives it, without a trailing "/" (except "/"). When
  /// the path ends in a symbolic link whose target is missing, the link is followed all the same
  /// (so a dangling link is seen where it points); any other path that does not exist gives the
  /// standardized URL. Other URLs are returned unchanged.
  URL resolvingSymlinksInPath() const;

  /// Security-scoped access has no counterpart here: start always answers false, stop does
  /// nothing.
  bool startAccessingSecurityScopedResource() const { return false; }
  void stopAccessingSecurityScopedResource() const {}

  /// This file URL of a directory made a sandbox directory: the URLs derived from it (appended,
  /// parent, standardized, and the children a file manager lists) keep it as their sandbox, and
  /// the file manager reaches the items they name only through it, never outside it.
  ///   base.sandboxed().appendingPath("a/../b") names D/b, confined to D = base.path()
  /// A URL already confined to a directory at its own path keeps it; one below its directory
  /// gets a directory opened below that one's descriptor.
  URL sandboxed() const;
  /// This URL confined to `sandbox` (a directory at this URL's path or above it).
  URL confinedTo(std::shared_ptr<const SandboxDirectory> sandbox) const;
  /// The sandbox directory this URL is confined to; null for a URL that is not confined.
  const std::shared_ptr<const SandboxDirectory>& sandbox() const { return sandbox_; }
  /// This URL with `other`'s sandbox (for a URL rebuilt from text).
  URL withSandboxOf(const URL& other) const;
  /// The decoded path below the sandbox directory: "" for the directory itself; absent for a URL
  /// without a sandbox or one whose path does not start with the directory's path.
  std::optional<std::string> pathInSandbox() const;

  /// Equality compares the text only.
  friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  URL(std::string text, std::shared_ptr<const SandboxDirectory> sandbox, bool plainFile)
      : text_(std::move(text)), sandbox_(std::move(sandbox)), plainFile_(plainFile) {}
  std::string text_;
  std::shared_ptr<const SandboxDirectory> sandbox_;
  /// The text is "file://" and an absolute path of path characters and escapes, nothing after
  /// it: its parts are known without parsing it (a file URL made here, or derived from one).
  bool plainFile_ = false;
};

}  // namespace mev::platform
