#pragma once

#include <cstdint>
#include <vector>

#include "mev/BridgeContract/JsObjectList.h"
#include "mev/BridgeContract/JsValue.h"
#include "mev/MEVFilesystemLib/MEVFILEDirectoryItem.h"
#include "mev/MEVFilesystemLib/MEVFILEItemAttributeModel.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// The item object of "stat" and "readdir": exactly "name", "type", "size", "ctime", "mtime" and
/// "uri".
///   ({1499.5, 1500.4, 5, file}, file:///C/Documents/a%20b.txt)
///     => {"name": "a b.txt", "type": "file", "size": 5, "ctime": 1500, "mtime": 1500,
///         "uri": "file:///C/Documents/a%20b.txt"}
JsObject toJSResult(const MEVFILEItemAttributeModel& model, const platform::URL& with);

/// The item objects of a listing, in its order, made one at a time as the list is read: the
/// same objects as `toJSResult` of each item, without a map per item. It reads `items`, which
/// must outlive it.
JsObjectList toJSResults(const std::vector<MEVFILEDirectoryItem>& items);

/// A millisecond timestamp as a whole number, rounded halves away from zero. A timestamp that no
/// unsigned 64-bit integer holds (before 1970, not finite, or too large) gives 0, as a missing
/// date does.   1499.5 => 1500;  1500.4 => 1500;  -0.4 => 0;  -1.0 => 0;  NaN => 0
std::uint64_t wholeMilliseconds(double timestamp);

}  // namespace mev
