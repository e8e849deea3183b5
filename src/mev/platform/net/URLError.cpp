/*
 * Turns libcurl result codes into URL-loading codes, and those codes into English text. A result
 * and its errno go through urlErrorCodeForCurlResult; the code that comes out can be handed to
 * urlError, which pairs it with the text from urlErrorDescription. The functions keep no state,
 * and a value without a case of its own ends as unknown.
 */
#include "mev/platform/net/URLError.h"

#include <curl/curl.h>

#include <cerrno>

namespace mev::platform::net {

// The switch has no default label: unknown, and a value outside the enumerators, leave it and
// reach the return at the end. A code added to the enum needs a case here, or it reads as "unknown
// error".
std::string urlErrorDescription(URLErrorCode code) {
  switch (code) {
    case URLErrorCode::cancelled:
      return "cancelled";
    case URLErrorCode::badURL:
      return "bad URL";
    case URLErrorCode::timedOut:
      return "The request timed out.";
    case URLErrorCode::unsupportedURL:
      return "unsupported URL";
    case URLErrorCode::cannotFindHost:
      return "A server with the specified hostname could not be found.";
    case URLErrorCode::cannotConnectToHost:
      return "Could not connect to the server.";
    case URLErrorCode::networkConnectionLost:
      return "The network connection was lost.";
    case URLErrorCode::httpTooManyRedirects:
      return "too many HTTP redirects";
    case URLErrorCode::resourceUnavailable:
      return "The requested resource is unavailable.";
    case URLErrorCode::notConnectedToInternet:
      return "The Internet connection appears to be offline.";
    case URLErrorCode::redirectToNonExistentLocation:
      return "redirect to non-existent location";
    case URLErrorCode::badServerResponse:
      return "bad server response";
    case URLErrorCode::cannotDecodeContentData:
      return "cannot decode raw data";
    case URLErrorCode::cannotParseResponse:
      return "cannot parse response";
    case URLErrorCode::cannotCreateFile:
      return "cannot create file";
    case URLErrorCode::cannotWriteToFile:
      return "cannot write file";
    case URLErrorCode::secureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case URLErrorCode::serverCertificateUntrusted:
      return "The certificate for this server is invalid.";
    case URLErrorCode::unknown:
      break;
  }
  return "unknown error";
}

Error urlError(URLErrorCode code) {
  return Error::url(code, urlErrorDescription(code));
}

// Meant for failures: CURLE_OK has no case and would come back as unknown. osErrno counts for
// CURLE_COULDNT_CONNECT alone: ENETUNREACH gives notConnectedToInternet, while ECONNREFUSED or 0
// gives cannotConnectToHost.
URLErrorCode urlErrorCodeForCurlResult(int curlCode, int osErrno) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return URLErrorCode::unsupportedURL;
    case CURLE_URL_MALFORMAT:
      return URLErrorCode::badURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return URLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      // A socket that cannot even leave the machine means there is no network, not a bad server.
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
        return URLErrorCode::notConnectedToInternet;
      }
      return URLErrorCode::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return URLErrorCode::timedOut;
    // The exchange broke off after the connect phase (short body, empty reply, socket error,
    // HTTP/2 fault), so the connection is blamed and not the host.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return URLErrorCode::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP_RETURNED_ERROR:
      return URLErrorCode::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return URLErrorCode::cannotDecodeContentData;
    case CURLE_TOO_MANY_REDIRECTS:
      return URLErrorCode::httpTooManyRedirects;
    // libcurl reports this when a write callback does not take all the bytes it was handed, which
    // is read here as a failure to store them.
    case CURLE_WRITE_ERROR:
      return URLErrorCode::cannotWriteToFile;
    // A callback that tells libcurl to stop yields this result, so the stop reads as a cancel, not
    // as a network failure.
    case CURLE_ABORTED_BY_CALLBACK:
      return URLErrorCode::cancelled;
    // A CA file that cannot be loaded lands here too, although that fault is local: without it the
    // peer's certificate cannot be judged.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return URLErrorCode::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return URLErrorCode::secureConnectionFailed;
    default:
      return URLErrorCode::unknown;
  }
}

}  // namespace mev::platform::net
