/*
 * Builds maps from extension to MIME type and looks extensions up in them. Text is cut into lines
 * and lines into words, and each pair goes in by try_emplace, so whatever is inserted first stays.
 * The built-in pairs go in after the text and therefore only fill its gaps. Keys from the text and
 * the extensions asked for pass through the same lower-casing, which is what makes them meet.
 */
#include "mev/platform/foundation/MimeTypes.h"

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace mev::platform {

namespace {

// Extensions here must be in lower case: they are stored as written, while a lookup lower-cases
// its argument, so an entry "PNG" would never be found.
constexpr std::pair<std::string_view, std::string_view> builtInTypes[] = {
    {"txt", "text/plain"},        {"html", "text/html"},        {"htm", "text/html"},
    {"css", "text/css"},          {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"json", "application/json"}, {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"svg", "image/svg+xml"},
    {"webp", "image/webp"},       {"pdf", "application/pdf"},   {"zip", "application/zip"},
    {"gz", "application/gzip"},   {"tar", "application/x-tar"}, {"xml", "application/xml"},
    {"csv", "text/csv"},          {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},
    {"wav", "audio/wav"},         {"wasm", "application/wasm"}, {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},
};

constexpr const char* systemMimeTypesPath = "/etc/mime.types";

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// No '\n' here, as parse has already cut the text at it; '\r' counts, so lines ending in "\r\n"
// leave no stray character on the last extension.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

/// The whitespace-separated words of one line, up to a "#" comment.
std::vector<std::string_view> wordsOf(std::string_view line) {
  // Without a '#', find gives npos and substr keeps the whole line.
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    // Blanks at the end of a line leave `start` at its end, and no empty word is added.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

/// Adds the line's extensions that have no type yet (the first line naming one wins).
void addLine(std::string_view line, std::unordered_map<std::string, std::string>& table) {
  std::vector<std::string_view> words = wordsOf(line);
  // Word 0 is the type: "text/html html htm" adds two entries. A blank line or a type alone adds
  // none, so words[0] is not read when there are no words.
  for (std::size_t k = 1; k < words.size(); ++k) {
    table.try_emplace(lowercased(words[k]), std::string(words[0]));
  }
}

void addBuiltIn(std::unordered_map<std::string, std::string>& table) {
  for (auto [extension, type] : builtInTypes) {
    table.try_emplace(std::string(extension), std::string(type));
  }
}

}  // namespace

MimeTypes MimeTypes::parse(std::string_view mimeTypesText) {
  MimeTypes types;
  while (!mimeTypesText.empty()) {
    std::size_t end = mimeTypesText.find('\n');
    addLine(mimeTypesText.substr(0, end), types.byExtension_);
    // The last line may lack its '\n'; stopping here also keeps npos + 1, which wraps to 0, from
    // removing nothing and looping forever.
    if (end == std::string_view::npos) break;
    mimeTypesText.remove_prefix(end + 1);
  }
  addBuiltIn(types.byExtension_);
  return types;
}

MimeTypes MimeTypes::builtIn() {
  return parse({});
}

const MimeTypes& MimeTypes::system() {
  // Initialised once, thread-safely, and never changed afterwards.
  static const MimeTypes table = [] {
    std::ifstream file(systemMimeTypesPath, std::ios::binary);
    if (!file) return builtIn();
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return parse(text);
  }();
  return table;
}

std::optional<std::string> MimeTypes::typeForExtension(std::string_view extension) const {
  if (extension.empty()) return std::nullopt;
  auto found = byExtension_.find(lowercased(extension));
  if (found == byExtension_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> mimeTypeForExtension(std::string_view extension) {
  return MimeTypes::system().typeForExtension(extension);
}

}  // namespace mev::platform
