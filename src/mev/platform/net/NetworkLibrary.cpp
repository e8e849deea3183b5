/*
 * Runs libcurl's global setup once per process, however many threads call at the same time.
 */
#include "mev/platform/net/NetworkLibrary.h"

#include <curl/curl.h>

#include <mutex>

namespace mev::platform::net {

void initializeNetworkLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace mev::platform::net
