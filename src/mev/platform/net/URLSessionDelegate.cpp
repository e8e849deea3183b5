/*
 * Supplies defaults for the two callbacks that carry a completion handler: each calls it before
 * returning, because the task waits for the answer and an empty body would stall it.
 */
#include "mev/platform/net/URLSessionDelegate.h"

namespace mev::platform::net {

void URLSessionDelegate::willPerformHTTPRedirection(URLSession& /*session*/,
                                                    URLSessionTask& /*task*/,
                                                    const HTTPURLResponse& /*response*/,
                                                    URLRequest newRequest,
                                                    RedirectHandler completionHandler) {
  // Passing the proposed request on unchanged is what follows the redirect.
  completionHandler(std::move(newRequest));
}

void URLSessionDelegate::needNewBodyStream(URLSession& /*session*/, URLSessionTask& /*task*/,
                                           BodyStreamHandler completionHandler) {
  completionHandler(nullptr);
}

}  // namespace mev::platform::net
