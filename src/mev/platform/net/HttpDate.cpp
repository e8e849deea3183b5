/*
 * Turns HTTP date text into seconds through libcurl.
 */
#include "mev/platform/net/HttpDate.h"

#include <curl/curl.h>

#include <string>

namespace mev::platform::net {

std::optional<double> secondsSince1970OfHttpDate(std::string_view text) {
  // curl_getdate needs a terminated string, which a view does not promise.
  const std::string terminated(text);
  const time_t seconds = curl_getdate(terminated.c_str(), nullptr);
  if (seconds == -1) return std::nullopt;
  return static_cast<double>(seconds);
}

}  // namespace mev::platform::net
