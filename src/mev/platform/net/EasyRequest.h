#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/net/EasyHandlePool.h"
#include "mev/platform/net/URLRequest.h"
#include "mev/platform/net/URLSessionConfiguration.h"

namespace mev::platform::net {

/// The set-up of one hop's request: whether it may go out at all, and the libcurl easy handle
/// made for it (URL, method and body kind, header fields, timeouts, limits, pinned host), which
/// it owns with the lists libcurl reads from it.
///
///   auto pinned = EasyRequest::admit(request, configuration);   // or the task's failure
///   EasyRequest easy;  easy.configure(request, *pinned, share, EasyRequest::Body::upload, n);
///
/// The libcurl callbacks are the task's own: it sets them on `handle()`.
/// Thread rules: one thread at a time (the transfer loop's).
class EasyRequest {
 public:
  /// What the hop sends: a body read as it goes (`upload`), the request's own httpBody (`post`),
  /// or nothing.
  enum class Body { upload, post, none };

  /// Whether the request may go out: an http or https URL with a host (else `unsupportedURL`,
  /// `badURL`), a method and header fields that keep the framing (else `badURL`), a network
  /// (else `notConnectedToInternet`) and a host the configuration's resolver knows (else
  /// `cannotFindHost`). Answers the "host:port:address" entry that pins the host to the
  /// resolver's answer; absent when the system resolver is to be used.
  static Result<std::optional<std::string>> admit(const URLRequest& request,
                                                  const URLSessionConfiguration& configuration);

  EasyRequest() = default;
  EasyRequest(const EasyRequest&) = delete;
  EasyRequest& operator=(const EasyRequest&) = delete;
  ~EasyRequest();

  /// Takes an easy handle from `pool` for the next hop (the previous one released to it, see
  /// `release`); false when libcurl cannot make one.
  bool make(EasyHandlePool& pool);
  /// Sets the hop's request on the handle; `share` is the engine's connection cache and
  /// `uploadLength` the length of an `upload` body (-1: chunked).
  void configure(const URLRequest& request, const std::optional<std::string>& pinned, void* share,
                 Body body, std::int64_t uploadLength);
  /// The handle (a `CURL*`), null before `make` and after `release`.
  void* handle() const { return easy_; }
  /// From then on the handle's transfer has ended in libcurl (it is in no multi handle and was
  /// not cut short while paused): `release` may give it back for another hop.
  void markEnded() { ended_ = true; }
  /// Frees the lists and lets go of the handle: back to `pool` when it is given and the handle's
  /// transfer has ended, else cleaned up.
  void release(EasyHandlePool* pool = nullptr);

 private:
  void configureTimeouts(const URLRequest& request);
  void configureSpeedLimit(const URLRequest& request);
  void configureBody(const URLRequest& request, Body body, std::int64_t uploadLength);

  void* easy_ = nullptr;
  bool ended_ = false;
  void* headerList_ = nullptr;
  void* resolveList_ = nullptr;
};

}  // namespace mev::platform::net
