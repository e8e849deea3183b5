#include "mev/platform/bridge/JsonReader.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "mev/platform/json/JsonText.h"

namespace mev::platform::bridge {

namespace {

using platform::json::JsonText;

using json = nlohmann::json;

// Long texts (base64 file contents of many megabytes) are taken out of the line before the
// parser sees it: nlohmann's lexer works byte by byte and keeps two copies of every token. Each
// long plain string literal becomes a short placeholder, "\u0000#N", and the builder puts the
// original text back. A text that holds "\u0000" itself is parsed as it is, so a placeholder
// can never be mistaken for a client's string.
constexpr std::size_t kLongString = 4096;
constexpr std::string_view kPlaceholderEscape = "\\u0000";
constexpr std::string_view kPlaceholderStart = "\"\\u0000#";

struct Skeleton {
  std::string text;
  std::vector<std::string_view> strings;
};

// The closing quote of the string literal opened at `open`: the next quote not escaped by an
// odd number of backslashes.
std::size_t closingQuote(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found) break;
    std::size_t quote = static_cast<const char*>(found) - text.data();
    std::size_t slashes = 0;
    while (quote - slashes > open + 1 && text[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote;
    at = quote + 1;
  }
  return std::string_view::npos;
}

std::optional<Skeleton> skeletonOf(std::string_view text) {
  if (text.size() < kLongString || text.find(kPlaceholderEscape) != std::string_view::npos) {
    return std::nullopt;
  }
  Skeleton skeleton;
  std::size_t at = 0;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found) break;
    std::size_t open = static_cast<const char*>(found) - text.data();
    std::size_t close = closingQuote(text, open);
    if (close == std::string_view::npos) return std::nullopt;  // let the parser report it
    std::string_view content = text.substr(open + 1, close - open - 1);
    skeleton.text.append(text.substr(at, open - at));
    if (content.size() >= kLongString && JsonText::isPlainStringContent(content)) {
      skeleton.text.append(kPlaceholderStart);
      skeleton.text.append(std::to_string(skeleton.strings.size()));
      skeleton.text.push_back('"');
      skeleton.strings.push_back(content);
    } else {
      skeleton.text.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  if (skeleton.strings.empty()) return std::nullopt;
  skeleton.text.append(text.substr(at));
  return skeleton;
}

// Builds the value bottom-up: each open container is a frame; a finished value goes into the
// frame below it (under the pending key for an object).
class ValueBuilder {
 public:
  explicit ValueBuilder(const std::vector<std::string_view>* longStrings = nullptr,
                        std::shared_ptr<const void> owner = nullptr)
      : longStrings_(longStrings), owner_(std::move(owner)) {}

  bool null() { return add(JsValue(nullptr)); }
  bool boolean(bool value) { return add(JsValue(value)); }
  bool number_integer(json::number_integer_t value) {
    return add(JsValue(static_cast<std::int64_t>(value)));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return add(JsValue(static_cast<std::uint64_t>(value)));
  }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return add(JsValue(static_cast<double>(value)));
  }
  bool string(json::string_t& value) {
    if (owner_) {
      if (const std::string_view* text = longString(value)) {
        return add(JsValue(JsStreamedText::held(owner_, *text)));
      }
    }
    restore(value);
    return add(JsValue(std::move(value)));
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Frame{.isObject = true}); }
  bool key(json::string_t& key) {
    restore(key);
    frames_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return closeFrame(); }
  bool start_array(std::size_t) { return open(Frame{.isObject = false}); }
  bool end_array() { return closeFrame(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_ =
        "not valid JSON (error at byte " + std::to_string(position > 0 ? position - 1 : 0) + ")";
    return false;
  }

  std::expected<JsValue, std::string> result() {
    if (!error_.empty()) return std::unexpected(std::move(error_));
    if (!root_) return std::unexpected(std::string("not valid JSON"));
    return std::move(*root_);
  }

 private:
  // The long text that `value` stands for, when it is a placeholder.
  const std::string_view* longString(const json::string_t& value) const {
    if (!longStrings_ || value.size() < 3 || value[0] != '\0' || value[1] != '#') return nullptr;
    std::size_t index = 0;
    std::from_chars(value.data() + 2, value.data() + value.size(), index);
    return index < longStrings_->size() ? &(*longStrings_)[index] : nullptr;
  }

  // Puts a long text back in place of its placeholder.
  void restore(json::string_t& value) const {
    if (const std::string_view* text = longString(value)) value.assign(*text);
  }

  struct Frame {
    bool isObject = false;
    JsObject object{};
    JsArray array{};
    std::string key{};
  };

  bool open(Frame frame) {
    if (frames_.size() >= JsonReader::maxDepth) {
      error_ = "JSON nested deeper than " + std::to_string(JsonReader::maxDepth) + " levels";
      return false;
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  bool closeFrame() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return add(frame.isObject ? JsValue(std::move(frame.object)) : JsValue(std::move(frame.array)));
  }

  bool add(JsValue value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (Frame& top = frames_.back(); top.isObject) {
      top.object.insert_or_assign(std::move(top.key), std::move(value));
      top.key.clear();
    } else {
      top.array.push_back(std::move(value));
    }
    return true;
  }

  const std::vector<std::string_view>* longStrings_;
  std::shared_ptr<const void> owner_;
  std::vector<Frame> frames_;
  std::optional<JsValue> root_;
  std::string error_;
};

}  // namespace

std::expected<JsValue, std::string> JsonReader::parse(std::string_view text) {
  return parse(text, nullptr);
}

std::expected<JsValue, std::string> JsonReader::parse(std::string_view text,
                                                      std::shared_ptr<const void> owner) {
  if (auto skeleton = skeletonOf(text)) {
    ValueBuilder builder(&skeleton->strings, std::move(owner));
    if (json::sax_parse(skeleton->text.begin(), skeleton->text.end(), &builder)) {
      if (auto result = builder.result()) return result;
    }
    // Fall through: the error is reported with positions of the text as it came.
  }
  ValueBuilder builder;
  bool ok = json::sax_parse(text.begin(), text.end(), &builder);
  auto result = builder.result();
  if (!ok && result) return std::unexpected(std::string("not valid JSON"));
  return result;
}

}  // namespace mev::platform::bridge
