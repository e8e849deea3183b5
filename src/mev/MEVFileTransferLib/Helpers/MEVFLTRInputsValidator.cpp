/*
 * Checks a server URL and a file URL before a transfer: first the server text, then its scheme and
 * host, then the kind of the file URL. The first failure is returned with the offending text or
 * path. Blankness is judged on the percent-decoded text and covers Unicode white space, not just
 * ASCII.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRInputsValidator.h"

#include <algorithm>
#include <cctype>

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/PercentEncoding.h"

namespace mev {

namespace {

/// Length of the Unicode white space or line break (White_Space) at the front of `text`, 0 when
/// there is none.
std::size_t whiteSpaceLength(std::string_view text) {
  // Each entry is the whole UTF-8 sequence of one character, so isBlank steps over two or three
  // bytes at once and never lands inside a character.
  static constexpr std::string_view multiByte[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                                   "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                   "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                   "\u2029", "\u202F", "\u205F", "\u3000"};
  if (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.front()) != std::string::npos) {
    return 1;
  }
  for (std::string_view space : multiByte) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

bool isBlank(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = whiteSpaceLength(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string lowercased(std::string text) {
  // The unsigned char parameter keeps bytes from 0x80 up from reaching tolower as negative values,
  // which would be undefined behaviour.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

platform::Result<void> MEVFLTRInputsValidator::validateTransferInputs(
    const platform::URL& serverURL, const platform::URL& fileURL) const {
  const std::string& serverText = serverURL.absoluteString();
  auto decoded = platform::removingPercentEncoding(serverText);
  // An empty text counts as blank too. Coming before isURLValid, this test gives blank text
  // emptyURL and not invalidURL.
  if (!decoded || isBlank(*decoded)) return platform::fail(MEVFLTRException::emptyURL(serverText));
  if (!isURLValid(serverURL)) return platform::fail(MEVFLTRException::invalidURL(serverText));
  if (!fileURL.isFileURL()) return platform::fail(MEVFLTRException::invalidPath(fileURL.path()));
  return {};
}

bool MEVFLTRInputsValidator::isURLValid(const platform::URL& url) const {
  auto scheme = url.scheme();
  if (!scheme) return false;
  std::string lower = lowercased(*scheme);
  auto host = url.host();
  return (lower == "http" || lower == "https") && host && !host->empty();
}

}  // namespace mev
