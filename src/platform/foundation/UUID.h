#pragma once

#include <string>

namespace mev::platform {

/// A new random (version 4) UUID in its 36-character upper-case text form, 8-4-4-4-12.
std::string randomUUIDString();

}  // namespace mev::platform
