/*
 * Maps an item type to its key; anything but a directory gives "file".
 */
#include "mev/MEVFilesystemLib/MEVFILEItemType.h"

namespace mev {

std::string_view codingKey(MEVFILEItemType type) {
  return type == MEVFILEItemType::directory ? "directory" : "file";
}

}  // namespace mev
