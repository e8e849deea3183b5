/*
 * Turns JSON text into a `JsValue` without building the library's own document first. The parser
 * calls `ValueBuilder` for each token; the builder keeps the open containers on a stack and moves
 * each finished value into its parent, until the last one becomes the root. A callback that
 * returns false stops the parse, and `result` then gives the error in place of any value already
 * built.
 */
#include "JsonReader.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace mev::platform::bridge {

namespace {

using json = nlohmann::json;

// Builds the value bottom-up: each open container is a frame; a finished value goes into the
// frame below it (under the pending key for an object).
class ValueBuilder {
 public:
  bool null() { return add(JsValue(nullptr)); }
  bool boolean(bool value) { return add(JsValue(value)); }
  bool number_integer(json::number_integer_t value) {
    return add(JsValue(static_cast<std::int64_t>(value)));
  }
  // The parser reports non-negative integers here and negative ones to `number_integer`; integers
  // too large for 64 bits arrive at `number_float`.
  bool number_unsigned(json::number_unsigned_t value) {
    return add(JsValue(static_cast<std::uint64_t>(value)));
  }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return add(JsValue(static_cast<double>(value)));
  }
  bool string(json::string_t& value) { return add(JsValue(std::move(value))); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Frame{.isObject = true}); }
  bool key(json::string_t& key) {
    frames_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return closeFrame(); }
  bool start_array(std::size_t) { return open(Frame{.isObject = false}); }
  bool end_array() { return closeFrame(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The parser counts the bytes it has read, so one is taken off to get a zero-based offset:
    // "[1,]" fails after 4 bytes, at the "]", and is reported as byte 3.
    error_ =
        "not valid JSON (error at byte " + std::to_string(position > 0 ? position - 1 : 0) + ")";
    return false;
  }

  std::expected<JsValue, std::string> result() {
    // The error comes first because a root may exist already: "1 2" sets the root to 1 before the
    // second number fails.
    if (!error_.empty()) return std::unexpected(std::move(error_));
    if (!root_) return std::unexpected(std::string("not valid JSON"));
    return std::move(*root_);
  }

 private:
  struct Frame {
    bool isObject = false;
    JsObject object{};
    JsArray array{};
    std::string key{};
  };

  bool open(Frame frame) {
    // Checked before the push, so exactly `maxDepth` containers may be open at once.
    if (frames_.size() >= JsonReader::maxDepth) {
      error_ = "JSON nested deeper than " + std::to_string(JsonReader::maxDepth) + " levels";
      return false;
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  bool closeFrame() {
    // The frame must leave the stack before `add` runs, or the container would be added to itself
    // instead of to its parent.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return add(frame.isObject ? JsValue(std::move(frame.object)) : JsValue(std::move(frame.array)));
  }

  bool add(JsValue value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (Frame& top = frames_.back(); top.isObject) {
      // A repeated key keeps its last value: {"a":1,"a":2} gives 2.
      top.object.insert_or_assign(std::move(top.key), std::move(value));
      top.key.clear();
    } else {
      top.array.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::optional<JsValue> root_;
  std::string error_;
};

}  // namespace

std::expected<JsValue, std::string> JsonReader::parse(std::string_view text) {
  ValueBuilder builder;
  bool ok = json::sax_parse(text.begin(), text.end(), &builder);
  auto result = builder.result();
  // Covers a parse stopped by a callback that left no error text.
  if (!ok && result) return std::unexpected(std::string("not valid JSON"));
  return result;
}

}  // namespace mev::platform::bridge
