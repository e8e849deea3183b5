/*
 * Checks the lookup from file extension to MIME type at three levels: the system-wide function, a
 * table parsed from text and the built-in table alone. The last two share a helper that runs a
 * list of extensions against a MimeTypes object. Together they fix the precedence: parsed lines
 * come before built-in entries, and an earlier line before a later one.
 */
#include "mev/platform/foundation/MimeTypes.h"

#include <gtest/gtest.h>

namespace mev::platform {
namespace {

// An absent type means that the lookup must find nothing.
struct Case {
  std::string_view extension;
  std::optional<std::string_view> type;
};

// Takes the table as an argument, so parsed and built-in tables go through the same comparison.
void expectTypes(const MimeTypes& types, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension));
    std::optional<std::string> expected;
    // Copied into a string because the comparison is with an optional that owns its text.
    if (c.type) expected = std::string(*c.type);
    EXPECT_EQ(types.typeForExtension(c.extension), expected);
  }
}

// Extensions are given without a dot and matched without regard to case, so JSON and Png are
// found. An empty or unknown extension gives an absent value rather than a default type.
TEST(MimeTypesTest, SystemLookups) {
  for (auto [extension, type] : {std::pair{"json", "application/json"},
                                 {"txt", "text/plain"},
                                 {"js", "text/javascript"},
                                 {"JSON", "application/json"},
                                 {"Png", "image/png"},
                                 {"pdf", "application/pdf"}}) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(mimeTypeForExtension(extension), type);
  }
  EXPECT_FALSE(mimeTypeForExtension("").has_value());
  EXPECT_FALSE(mimeTypeForExtension("no-such-extension").has_value());
}

TEST(MimeTypesTest, ParsesTheFileFormat) {
  // The sample mixes tabs, runs of spaces, a CRLF ending, blank lines, a type without extensions,
  // a trailing comment and a last line with no newline. Words after a hash must not become
  // extensions.
  MimeTypes types = MimeTypes::parse(
      "# comment line with words json\n"
      "application/x-first\tdup one\r\n"
      "application/x-second dup two   # trailing comment three\n"
      "text/x-upper  UPPER\n"
      "application/no-extensions\n"
      "\n"
      "   \n"
      "application/json-override json\n"
      "image/x-last last");
  expectTypes(types, {
                         {"dup", "application/x-first"},  // the first line naming it wins
                         {"one", "application/x-first"},
                         {"two", "application/x-second"},
                         {"three", std::nullopt},
                         {"comment", std::nullopt},
                         {"upper", "text/x-upper"},
                         {"UpPeR", "text/x-upper"},
                         {"json", "application/json-override"},  // the file before built-ins
                         {"last", "image/x-last"},               // no final newline
                         {"woff2", "font/woff2"},                // built-in fills the gaps
                     });
}

// With no file parsed, docx is absent, so callers cannot count on the built-in table for each
// common format.
TEST(MimeTypesTest, BuiltInTableAlone) {
  expectTypes(MimeTypes::builtIn(), {
                                        {"json", "application/json"},
                                        {"txt", "text/plain"},
                                        {"js", "text/javascript"},
                                        {"mjs", "text/javascript"},
                                        {"HTM", "text/html"},
                                        {"jpeg", "image/jpeg"},
                                        {"wasm", "application/wasm"},
                                        {"", std::nullopt},
                                        {"docx", std::nullopt},
                                    });
}

}  // namespace
}  // namespace mev::platform
