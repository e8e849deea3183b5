#pragma once

#include <string>

#include "mev/platform/foundation/Error.h"

namespace mev::platform::net {

/// The English description of a URL-loading failure.
///   timedOut => "The request timed out."
///   cannotConnectToHost => "Could not connect to the server."
std::string urlErrorDescription(URLErrorCode code);

/// A URL-loading error (`urlErrorDomain`) of `code` with its English description.
Error urlError(URLErrorCode code);

/// The URL-loading code for a libcurl result code (`CURLcode` as int), with the OS errno that
/// libcurl saw on the socket (0 when none), in one place:
///   CURLE_COULDNT_RESOLVE_HOST => cannotFindHost;   CURLE_COULDNT_CONNECT => cannotConnectToHost,
///   or notConnectedToInternet when errno says the network is down or unreachable;
///   CURLE_OPERATION_TIMEDOUT => timedOut;   CURLE_PARTIAL_FILE / CURLE_RECV_ERROR =>
///   networkConnectionLost.
URLErrorCode urlErrorCodeForCurlResult(int curlCode, int osErrno);

}  // namespace mev::platform::net
