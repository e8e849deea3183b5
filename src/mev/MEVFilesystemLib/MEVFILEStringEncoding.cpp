/*
 * Translates the encoding enum to its raw strings and back, and to the platform's encodings. The
 * string table exists once, in the switch of `rawValue`; the reverse lookup searches through it,
 * so the two directions cannot drift apart.
 */
#include "mev/MEVFilesystemLib/MEVFILEStringEncoding.h"

namespace mev {

std::string_view rawValue(MEVFILEStringEncoding encoding) {
  switch (encoding) {
    case MEVFILEStringEncoding::ascii:
      return "ascii";
    case MEVFILEStringEncoding::utf8:
      return "utf8";
    case MEVFILEStringEncoding::utf16:
      return "utf16";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "utf8";
}

std::optional<MEVFILEStringEncoding> stringEncodingFromRawValue(std::string_view rawValue) {
  for (auto encoding :
       {MEVFILEStringEncoding::ascii, MEVFILEStringEncoding::utf8, MEVFILEStringEncoding::utf16}) {
    // Qualified because the parameter hides the function of the same name.
    if (mev::rawValue(encoding) == rawValue) return encoding;
  }
  return std::nullopt;
}

platform::TextEncoding platformTextEncoding(MEVFILEStringEncoding encoding) {
  switch (encoding) {
    case MEVFILEStringEncoding::ascii:
      return platform::TextEncoding::ascii;
    case MEVFILEStringEncoding::utf8:
      return platform::TextEncoding::utf8;
    case MEVFILEStringEncoding::utf16:
      return platform::TextEncoding::utf16;
  }
  return platform::TextEncoding::utf8;
}

}  // namespace mev
