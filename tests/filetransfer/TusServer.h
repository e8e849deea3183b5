#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HttpTestServer.h"

namespace mev::testing {

/// A small tus 1.0 server on an `HttpTestServer`, with faults to inject: creation at "/files/",
/// uploads at "/files/1", "/files/2", ... (answered as relative Locations), HEAD, PATCH (with
/// Upload-Checksum checked when sent), DELETE, and OPTIONS listing `extensions`.
///
///   TusServer tus(server);
///   tus.cutNextPatchAfter(4096);     // the next PATCH keeps 4096 bytes, then the line drops
///   app.call("uploadFile", {{"url", tus.endpoint()}, {"protocol", "tus"}, ...});
///   tus.bytes(1)                     => what upload 1 holds
///
/// Thread rules: the handlers run on the server's threads; every member is locked.
class TusServer {
 public:
  struct Faults {
    /// The next PATCH keeps only this many of its bytes and its connection is cut.
    std::optional<std::uint64_t> cutAfter;
    /// The next PATCH is left unanswered (until the client gives up).
    bool stallNextPatch = false;
    /// This many PATCHes are refused with 460 as if their checksum were wrong.
    int refuseChecksums = 0;
    /// PATCHes answer this Upload-Offset instead of the true one.
    std::optional<std::int64_t> wrongOffset;
  };
  struct Upload {
    std::int64_t length = 0;
    std::string metadata;
    std::string bytes;
    bool deleted = false;
  };

  explicit TusServer(HttpTestServer& server,
                     std::string extensions = "creation,termination,checksum",
                     std::string algorithms = "md5,sha1,sha256");
  /// Its routes answer 404 from then on: the server may outlive it.
  ~TusServer();
  TusServer(const TusServer&) = delete;
  TusServer& operator=(const TusServer&) = delete;

  std::string endpoint() const { return server_.url("/files/"); }
  std::string uploadURL(int number) const {
    return server_.url("/files/" + std::to_string(number));
  }
  /// Upload `number` (from 1) as it stands now.
  Upload upload(int number) const;
  std::size_t uploadCount() const;
  /// The methods of the requests received so far, in order ("POST", "PATCH", ...).
  std::vector<std::string> methods() const;

  /// Waits until `upload(number)` satisfies `holds` (each request is checked once answered);
  /// false on time-out.
  bool waitForUpload(int number, const std::function<bool(const Upload&)>& holds,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  void cutNextPatchAfter(std::uint64_t bytes);
  void stallNextPatch();
  void refuseChecksums(int patches);
  void answerOffset(std::int64_t offset);

 private:
  using Request = HttpTestServer::Request;
  using Response = HttpTestServer::Response;

  Response answer(const Request& request);
  Response create(const Request& request);
  Response patch(Upload& upload, const Request& request);
  Response offsetAnswer(int status, const Upload& upload) const;

  HttpTestServer& server_;
  const std::string extensions_;
  const std::string algorithms_;
  mutable std::mutex mutex_;
  mutable std::condition_variable answered_;
  std::map<int, Upload> uploads_;
  Faults faults_;
};

}  // namespace mev::testing
