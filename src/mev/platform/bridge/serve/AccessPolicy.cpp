/*
 * Decides whether a request is let in by comparing its Host value, its Origin value and the token
 * in its query with what the policy was built with. One small query parser serves both the token
 * check and the page id lookup. It returns views into the caller's target, so a result must not
 * outlive that text.
 */
#include "mev/platform/bridge/serve/AccessPolicy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "mev/platform/foundation/UUID.h"

namespace mev::platform::bridge {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

/// Compares in time independent of where the texts differ, so the token cannot be guessed
/// byte by byte from response times.
bool equalsConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // XOR is zero only for equal bytes, and OR keeps every difference seen, so the loop always
    // runs to the end.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

/// The value of `name` in a query "a=1&token=T", absent when missing. Tokens are plain
/// hexadecimal, so no percent-decoding is needed; an encoded token simply does not match.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    // The first match wins: "token=A&token=B" gives "A". Without "=", substr(0, npos) is the whole
    // pair, so a bare "token" is found with an empty value.
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

AccessPolicy::AccessPolicy(std::uint16_t port, std::string token)
    : port_(port),
      token_(std::move(token)),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      localhostOrigin_("http://localhost:" + std::to_string(port)) {}

bool AccessPolicy::allowsHost(std::string_view host) const {
  std::string portSuffix = ":" + std::to_string(port_);
  // The name must not be empty, so ":8080" alone is refused, as is a host without the port.
  if (host.size() <= portSuffix.size() || !host.ends_with(portSuffix)) return false;
  std::string_view name = host.substr(0, host.size() - portSuffix.size());
  return name == "127.0.0.1" || equalsIgnoringCase(name, "localhost");
}

bool AccessPolicy::allowsOrigin(std::string_view origin) const {
  return origin == origin_ || origin == localhostOrigin_;
}

bool AccessPolicy::allowsBridgeTarget(std::string_view target) const {
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string_view> token = queryValue(query, "token");
  // An empty policy token admits nobody; without that test "?token=" would match it.
  return token && !token_.empty() && equalsConstantTime(*token, token_);
}

std::string_view targetPath(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

std::optional<std::string_view> targetPage(std::string_view target) {
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  std::optional<std::string_view> page = queryValue(query.substr(0, query.find('#')), "page");
  if (!page) return std::nullopt;
  bool hex = page->size() == 32 && std::all_of(page->begin(), page->end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
             });
  // Callers can tell three cases apart: no "page=" is absent, a malformed id is an empty view, and
  // a good one is returned in the letter case it came in.
  return hex ? *page : std::string_view{};
}

std::string makeAccessToken() {
  std::array<std::uint8_t, 16> bytes{};
  fillWithRandomBytes(bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first, so the byte 0x3f becomes "3f" and 16 bytes give 32 digits.
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 0x0F]);
  }
  return token;
}

}  // namespace mev::platform::bridge
