#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mev::platform::bridge {

class HttpSession;

/// The byte calls of one page that came as HTTP requests and wait for their answer there, by
/// callbackId. Whatever the page's channel sends is checked here first, while any wait: the
/// first result (or rejection, or protocol error) of a waiting call goes to its HTTP connection
/// instead of the page's socket.
///
///   replies.expect("7", session);                  // POST /bridge/call of call "7"
///   replies.take(R"({"type":"result","callbackId":"7",...})")  => session, no longer waiting
///   replies.take(R"({"type":"event",...})")                    => none
///   replies.close();                                // the page has gone: the waiting sessions
///
/// Only callbackIds that JSON writes as they are (printable ASCII without '"' or '\') can wait:
/// a message's callbackId is then read from its text without unescaping it.
/// Thread rules: every member from any thread; the sessions handed out are for the I/O thread.
class HttpReplies {
 public:
  /// Whether `callbackId` can wait here.
  static bool isPlainCallbackId(std::string_view callbackId);
  /// The callbackId that a message from the host answers (a result or a protocol error, as
  /// text, or as a binary message: its header's length and its header); absent for others.
  static std::optional<std::string_view> answeredCallbackId(std::string_view message);

  /// Keeps `session` as the place of the answer to `callbackId`; false when the callbackId
  /// already waits, is not plain, or the page has gone.
  bool expect(std::string callbackId, std::weak_ptr<HttpSession> session);
  /// The session waiting for the answer that `message` is, no longer waiting (it may have gone
  /// meanwhile); none when the message answers no call that waits here. Cheap while none waits.
  std::optional<std::weak_ptr<HttpSession>> take(std::string_view message);
  /// The page has gone: no call waits from now on; the sessions that waited are returned.
  std::vector<std::weak_ptr<HttpSession>> close();

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<HttpSession>, std::less<>> waiting_;
  std::atomic<std::size_t> count_ = 0;
  bool closed_ = false;
};

}  // namespace mev::platform::bridge
