#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mev::platform::bridge {

/// Who may talk to the browser server: only pages it served itself, reached by either of the
/// loopback names it answers to, and only WebSockets that present the token of this start.
///
///   AccessPolicy p(8080, "T");
///   p.allowsHost("127.0.0.1:8080") => true     p.allowsHost("evil.example:8080") => false
///   p.allowsHost("localhost:8080") => true     p.allowsHost("127.0.0.1") => false
///   p.allowsOrigin("http://127.0.0.1:8080") => true
///   p.allowsOrigin("http://localhost:8080") => true
///   p.allowsOrigin("http://localhost:1") => false
///   p.allowsBridgeTarget("/bridge?token=T") => true   p.allowsBridgeTarget("/bridge") => false
///
/// The Host check keeps a DNS-rebinding page (another name resolved to 127.0.0.1) away from
/// the files; the Origin check keeps every other site away from the bridge.
/// Thread rules: immutable; safe from any thread.
class AccessPolicy {
 public:
  AccessPolicy(std::uint16_t port, std::string token);

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  /// "http://127.0.0.1:PORT", the address the host prints; "http://localhost:PORT" may open the
  /// bridge too, as the host serves its pages there as well.
  const std::string& origin() const { return origin_; }

  bool allowsHost(std::string_view host) const;
  bool allowsOrigin(std::string_view origin) const;
  /// Whether a request target (path and query) carries the right token in "token=".
  bool allowsBridgeTarget(std::string_view target) const;

 private:
  std::uint16_t port_;
  std::string token_;
  std::string origin_;
  std::string localhostOrigin_;
};

/// The path of a request target without its query or fragment: "/a/b?x=1" => "/a/b".
std::string_view targetPath(std::string_view target);

/// The page id of a request target, "/bridge?token=T&page=P" => "P": absent without "page=",
/// empty when it is no page id (32 hexadecimal digits, as a page picks at random).
std::optional<std::string_view> targetPage(std::string_view target);

/// A fresh token of 128 random bits as 32 lower-case hexadecimal digits.
std::string makeAccessToken();

}  // namespace mev::platform::bridge
