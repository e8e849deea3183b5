#pragma once

#include <optional>
#include <string_view>

namespace mev::platform::net {

/// The time an HTTP date names, in seconds since 1970, read by libcurl's own date parser; absent
/// when the text is no date.
///   "Wed, 21 Oct 2015 07:28:00 GMT" => 1445412480
std::optional<double> secondsSince1970OfHttpDate(std::string_view text);

}  // namespace mev::platform::net
