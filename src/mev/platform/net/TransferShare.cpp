#include "mev/platform/net/TransferShare.h"

#include <curl/curl.h>

namespace mev::platform::net {
namespace {

// The share is reached from the loop thread and from wherever an easy handle is cleaned up: one
// lock per kind of data it holds.
extern "C" void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  static_cast<std::mutex*>(locks)[data].lock();
}

extern "C" void unlockShare(CURL*, curl_lock_data data, void* locks) {
  static_cast<std::mutex*>(locks)[data].unlock();
}

}  // namespace

TransferShare::TransferShare() : locks_(std::make_unique<std::mutex[]>(CURL_LOCK_DATA_LAST)) {
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockShare);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShare);
  curl_share_setopt(share, CURLSHOPT_USERDATA, locks_.get());
  // Cookies stay with each session's own requests: never shared here.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  handle_ = share;
}

TransferShare::~TransferShare() {
  // Refused (and left to the process's end) while an easy handle still uses it.
  curl_share_cleanup(static_cast<CURLSH*>(handle_));
}

}  // namespace mev::platform::net
