#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HttpTestServer.h"

namespace mev::testing {

/// A file served the ways a resumable, retrying download meets it: with a validator, answering
/// `Range: bytes=N-` (206, or 416 with `bytes */size` when N is its size or more) and
/// `Range: bytes=N-M` (206) when `If-Range` still names its validator, or ignoring ranges (200);
/// failing its first attempts with a status and a Retry-After; cutting the connection after some
/// body bytes; pacing its body.
///
///   auto file = std::make_shared<ServedFile>(body);
///   file->behaviour.dropAfterBytes = 4096;     // the first full answer is cut
///   server.route("/f", file->handler());
///   file->setValidator("\"v2\"");              // the file changed: a range is answered with 200
///   file->rangesAsked()                        => {"bytes=4096-"}
///
/// Thread rules: the handler runs on the server's threads; set `behaviour` before the route serves
/// (`change` it afterwards); everything else from any thread.
class ServedFile : public std::enable_shared_from_this<ServedFile> {
 public:
  struct Behaviour {
    /// Answer ranges (206/416); false: every answer is the whole file with 200.
    bool honourRanges = true;
    /// The first `failFirst` requests are answered with `failStatus` (and `retryAfter`, if set).
    int failFirst = 0;
    int failStatus = 503;
    std::optional<std::string> retryAfter;
    /// The first `dropTimes` answers with a body are cut after this many body bytes.
    std::optional<std::uint64_t> dropAfterBytes;
    int dropTimes = 1;
    /// Pacing of every body: pieces of `pieceSize` bytes, `pause` before each after the first.
    std::size_t pieceSize = 0;
    std::chrono::milliseconds pause{0};
    /// Send Last-Modified instead of an ETag.
    bool lastModifiedOnly = false;
    /// Say `Accept-Ranges: bytes` in every answer.
    bool acceptRanges = false;
    /// Called on every answer, with the Range asked ("" for none), before it is sent: to pace or
    /// cut the answer to one range.
    std::function<void(const std::string& range, HttpTestServer::Response&)> adjust;
  };

  explicit ServedFile(std::string body, std::string validator = "\"v1\"");

  HttpTestServer::Handler handler();
  /// The file changed: a new validator (the body stays).
  void setValidator(std::string validator);
  /// The Range header of every request (empty text for one without), in order.
  std::vector<std::string> rangesAsked() const;
  /// When each request arrived.
  std::vector<std::chrono::steady_clock::time_point> arrivals() const;

  /// Changes `behaviour` while the route serves.
  void change(const std::function<void(Behaviour&)>& edit);

  Behaviour behaviour;

 private:
  HttpTestServer::Response answer(const HttpTestServer::Request& request);
  HttpTestServer::Response whole();

  const std::string body_;
  mutable std::mutex mutex_;
  std::string validator_;
  int requests_ = 0;
  int drops_ = 0;
  std::vector<std::string> ranges_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace mev::testing
