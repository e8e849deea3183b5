/*
 * Turns a filled-in statx answer into keyed attributes, with times as fractional seconds and the
 * mode bits as a type name.
 */
#include "mev/platform/foundation/StatxAttributes.h"

#include <string>
#include <string_view>

namespace mev::platform {

namespace {

double secondsOf(const statx_timestamp& t) {
  // Nanoseconds count forward even before the epoch: -1 s and 500000000 ns give -0.5.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string_view typeOf(std::uint16_t mode) {
  if (S_ISDIR(mode)) return fileTypeDirectory;
  if (S_ISREG(mode)) return fileTypeRegular;
  if (S_ISLNK(mode)) return fileTypeSymbolicLink;
  // Sockets, pipes and devices end here.
  return fileTypeUnknown;
}

}  // namespace

FileAttributes StatxAttributes::of(const struct statx& st) {
  FileAttributes attributes;
  // Without this bit stx_btime holds no real time, so the key stays absent.
  if (st.stx_mask & STATX_BTIME) {
    attributes[FileAttributeKey::creationDate] = Date{secondsOf(st.stx_btime)};
  }
  attributes[FileAttributeKey::modificationDate] = Date{secondsOf(st.stx_mtime)};
  attributes[FileAttributeKey::size] = static_cast<std::int64_t>(st.stx_size);
  attributes[FileAttributeKey::type] = std::string(typeOf(st.stx_mode));
  return attributes;
}

}  // namespace mev::platform
