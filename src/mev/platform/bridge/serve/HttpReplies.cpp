/*
 * Matches outgoing messages to waiting HTTP calls by comparing fixed text at their start, without
 * parsing JSON. A call is registered under its id, and the first message that answers it removes
 * the entry and yields its session, so a repeated answer finds nothing. The map and the closed
 * flag share a mutex; an atomic copy of the map's size lets a message skip both the text search
 * and the lock while it is zero.
 */
#include "mev/platform/bridge/serve/HttpReplies.h"

namespace mev::platform::bridge {

namespace {

constexpr std::string_view resultStart = R"({"type":"result","callbackId":")";
constexpr std::string_view protocolErrorStart = R"({"type":"protocolError",)";
// A protocol error names its call last.
constexpr std::string_view protocolErrorId = R"(,"callbackId":")";
constexpr std::size_t binaryLengthBytes = 4;

// The text up to the closing quote of a plain callbackId that starts at `text`.
std::optional<std::string_view> plainIdAt(std::string_view text) {
  // An escaped quote also stops the search, but the backslash before it then fails the plain
  // check: `a\"b"` is cut to `a\`, which gives none.
  std::size_t end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view id = text.substr(0, end);
  if (!HttpReplies::isPlainCallbackId(id)) return std::nullopt;
  return id;
}

}  // namespace

bool HttpReplies::isPlainCallbackId(std::string_view callbackId) {
  if (callbackId.empty()) return false;
  for (char c : callbackId) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

std::optional<std::string_view> HttpReplies::answeredCallbackId(std::string_view message) {
  // A binary message's header follows its length; a text one starts with '{'.
  if (!message.empty() && message.front() != '{') {
    if (message.size() < binaryLengthBytes) return std::nullopt;
    message.remove_prefix(binaryLengthBytes);
  }
  if (message.starts_with(resultStart)) return plainIdAt(message.substr(resultStart.size()));
  if (message.starts_with(protocolErrorStart)) {
    std::size_t at = message.rfind(protocolErrorId);
    if (at == std::string_view::npos) return std::nullopt;
    return plainIdAt(message.substr(at + protocolErrorId.size()));
  }
  return std::nullopt;
}

bool HttpReplies::expect(std::string callbackId, std::weak_ptr<HttpSession> session) {
  if (!isPlainCallbackId(callbackId)) return false;
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // `emplace` leaves an existing entry alone, so a duplicate id keeps its first session and yields
  // false.
  bool added = waiting_.emplace(std::move(callbackId), std::move(session)).second;
  count_.store(waiting_.size());
  return added;
}

std::optional<std::weak_ptr<HttpSession>> HttpReplies::take(std::string_view message) {
  if (count_.load() == 0) return std::nullopt;
  std::optional<std::string_view> id = answeredCallbackId(message);
  if (!id) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(*id);
  if (it == waiting_.end()) return std::nullopt;
  std::weak_ptr<HttpSession> session = std::move(it->second);
  waiting_.erase(it);
  count_.store(waiting_.size());
  return session;
}

std::vector<std::weak_ptr<HttpSession>> HttpReplies::close() {
  std::lock_guard lock(mutex_);
  // Set under the lock that `expect` takes, so a concurrent call is either in the returned list or
  // refused.
  closed_ = true;
  std::vector<std::weak_ptr<HttpSession>> sessions;
  for (auto& [id, session] : waiting_) sessions.push_back(std::move(session));
  waiting_.clear();
  count_.store(0);
  return sessions;
}

}  // namespace mev::platform::bridge
