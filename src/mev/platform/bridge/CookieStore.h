#pragma once

// The cookie store of the legacy download lives in the http layer, below the bridge; the bridge
// knows it, its cookies and the public-suffix list under its own names as well.
#include "mev/platform/http/CookieStore.h"

namespace mev::platform::bridge {

using http::CookieStore;
using http::HTTPCookie;
using http::PublicSuffixList;

}  // namespace mev::platform::bridge
