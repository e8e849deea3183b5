#include "mev/platform/json/JsonWriter.h"

#include "mev/platform/json/JsonText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>
#include <vector>

#include "mev/platform/foundation/TextEncoding.h"

namespace mev::platform::json {

namespace {

bool needsAttention(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

bool isContinuationByte(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

/// Where a block of `text` from `start` may end: about `block` bytes on, moved back (at most
/// three bytes) so that the next block starts on a byte that can begin a UTF-8 sequence; each
/// block then escapes as it would inside the whole text.
std::size_t blockEnd(std::string_view text, std::size_t start, std::size_t block) {
  if (text.size() - start <= block) return text.size();
  std::size_t end = start + block;
  for (int back = 0; back < 3 && isContinuationByte(static_cast<unsigned char>(text[end]));
       ++back) {
    --end;
  }
  return end;
}

/// A block of a streamed text as it may stand in JSON: as it is when plain, else a copy in
/// `scratch` with every byte that would need escaping replaced by "?".
std::string_view plainBlock(std::string_view block, std::string& scratch) {
  if (JsonText::isPlainAscii(block)) return block;
  scratch.assign(block);
  for (char& c : scratch) {
    if (needsAttention(static_cast<unsigned char>(c))) c = '?';
  }
  return scratch;
}

}  // namespace

void JsonWriter::key(std::string_view key) {
  string(key);
  out_->push_back(':');
}

void JsonWriter::string(std::string_view text) {
  // Room for the quotes and the few closing bytes of the message, so that a long text (a whole
  // file as base64) does not make the buffer grow, and copy itself, for its last "}".
  out_->reserve(out_->size() + text.size() + 64);
  out_->push_back('"');
  escapedRun(text);
  out_->push_back('"');
}

void JsonWriter::escapedRun(std::string_view text) {
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < size) {
    // Skip plain bytes in bulk, then one by one up to the next byte that needs work.
    i += JsonText::plainPrefixLength(data + i, size - i);
    while (i < size && !needsAttention(static_cast<unsigned char>(data[i]))) ++i;
    if (i >= size) break;
    if (static_cast<unsigned char>(data[i]) >= 0x80) {
      std::size_t length = utf8SequenceLength(text.substr(i));
      if (length > 0) {
        i += length;
        continue;
      }
    }
    out_->append(data + runStart, i - runStart);
    i += escapeOne(text, i);
    runStart = i;
  }
  out_->append(data + runStart, size - runStart);
}

std::size_t JsonWriter::escapeOne(std::string_view text, std::size_t at) {
  auto c = static_cast<unsigned char>(text[at]);
  switch (c) {
    case '"':
      out_->append("\\\"");
      break;
    case '\\':
      out_->append("\\\\");
      break;
    case '\b':
      out_->append("\\b");
      break;
    case '\f':
      out_->append("\\f");
      break;
    case '\n':
      out_->append("\\n");
      break;
    case '\r':
      out_->append("\\r");
      break;
    case '\t':
      out_->append("\\t");
      break;
    default:
      if (c < 0x20) {
        static constexpr char hex[] = "0123456789abcdef";
        char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out_->append(escaped, sizeof escaped);
      } else {
        out_->append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not valid UTF-8
      }
  }
  return 1;
}

void JsonWriter::integer(std::int64_t number) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_->append(buffer, result.ptr);
}

void JsonWriter::real(double number) {
  if (!std::isfinite(number)) {
    null();  // JSON has no NaN or infinity
    return;
  }
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_->append(buffer, result.ptr);
}

void JsonWriter::value(const JsValue& value) {
  std::visit(
      [this](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          null();
        } else if constexpr (std::is_same_v<T, bool>) {
          boolean(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          integer(v);
        } else if constexpr (std::is_same_v<T, double>) {
          real(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          textValue(v);
        } else if constexpr (std::is_same_v<T, JsArray>) {
          array(v);
        } else if constexpr (std::is_same_v<T, JsObject>) {
          object(v);
        } else if constexpr (std::is_same_v<T, JsBytes>) {
          streamedText(v.base64());
        } else {
          streamedText(v);
        }
      },
      value.storage());
}

void JsonWriter::textValue(const std::string& text) {
  if (!canStream() || text.size() < streamedTextThreshold) return string(text);
  std::uint64_t length = 0;
  escapeInBlocks(text, [&](std::string_view block) {
    length += block.size();
    return true;
  });
  out_->push_back('"');
  startBody(length, [view = std::string_view(text)](const channel::StreamedMessage::Sink& sink) {
    return escapeInBlocks(view, sink);
  });
  out_->push_back('"');
}

void JsonWriter::streamedText(const JsStreamedText& text) {
  // Base64 from the foundation's encoder needs no look: its alphabet needs no escape.
  const bool checked = text.content() != JsStreamedText::Content::base64;
  out_->push_back('"');
  if (canStream()) {
    startBody(text.length(), [text, checked](const channel::StreamedMessage::Sink& sink) {
      std::string scratch;
      return text.produce([&](std::string_view block) {
        return sink(checked ? plainBlock(block, scratch) : block);
      });
    });
  } else {
    std::string scratch;
    text.produce([&](std::string_view block) {
      out_->append(checked ? plainBlock(block, scratch) : block);
      return true;
    });
  }
  out_->push_back('"');
}

void JsonWriter::startBody(std::uint64_t length, channel::StreamedMessage::Producer body) {
  message_->bodyLength = length;
  message_->body = std::move(body);
  out_ = &message_->trailer;
}

bool JsonWriter::escapeInBlocks(std::string_view text, const channel::StreamedMessage::Sink& sink) {
  std::string escaped;
  escaped.reserve(streamBlock + streamBlock / 8);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = blockEnd(text, start, streamBlock);
    escaped.clear();
    JsonWriter(escaped).escapedRun(text.substr(start, end - start));
    if (!sink(escaped)) return false;
    start = end;
  }
  return true;
}

void JsonWriter::object(const JsObject& object) {
  out_->push_back('{');
  bool first = true;
  for (const auto& [name, member] : object) {
    if (!first) out_->push_back(',');
    first = false;
    key(name);
    value(member);
  }
  out_->push_back('}');
}

void JsonWriter::array(const JsArray& array) {
  out_->push_back('[');
  bool first = true;
  for (const auto& element : array) {
    if (!first) out_->push_back(',');
    first = false;
    value(element);
  }
  out_->push_back(']');
}

void JsonWriter::objectList(const JsObjectList& list) {
  // Each key's text is made once, then written in front of its value in every object.
  std::vector<std::string> keys;
  keys.reserve(list.keys().size());
  for (std::size_t index : list.keyOrder()) {
    std::string text;
    JsonWriter(text).key(list.keys()[index]);
    keys.push_back(std::move(text));
  }
  // One object's values at a time, in one reused row.
  std::vector<JsValue> values(keys.size());
  out_->push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out_->push_back(',');
    list.valuesOf(i, values);
    out_->push_back('{');
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) out_->push_back(',');
      out_->append(keys[k]);
      value(values[list.keyOrder()[k]]);
    }
    out_->push_back('}');
  }
  out_->push_back(']');
}

}  // namespace mev::platform::json
