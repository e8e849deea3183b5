/*
 * Joins head, body blocks and trailer in that order into one string; a missing body adds nothing.
 */
#include "StreamedMessage.h"

namespace mev::platform::bridge {

std::string StreamedMessage::whole() const {
  std::string text;
  text.reserve(size());
  text.append(head);
  if (body) {
    body([&](std::string_view block) {
      text.append(block);
      return true;
    });
  }
  text.append(trailer);
  return text;
}

}  // namespace mev::platform::bridge
