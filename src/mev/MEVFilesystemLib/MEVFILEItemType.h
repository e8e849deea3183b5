#pragma once

#include <string_view>

namespace mev {

/// The kind of an item as the attribute model reports it. Equality and hashing by case.
enum class MEVFILEItemType { directory, file };

/// The single key of the type's keyed encoding, whose value is an empty keyed structure
/// (in JSON {"directory": {}} or {"file": {}}).
///   codingKey(MEVFILEItemType::directory) => "directory"
std::string_view codingKey(MEVFILEItemType type);

}  // namespace mev
