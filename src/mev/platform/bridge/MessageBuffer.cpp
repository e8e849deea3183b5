/*
 * Lends out the thread's buffer under its inUse flag; a nested MessageBuffer finds the flag set
 * and stays on own_. Only the lease holder resets the text and the flag.
 */
#include "mev/platform/bridge/MessageBuffer.h"

namespace mev::platform::bridge {

namespace {

struct ThreadBuffer {
  std::string text;
  bool inUse = false;
};

thread_local ThreadBuffer threadBuffer;

}  // namespace

MessageBuffer::MessageBuffer() : text_(&own_) {
  if (!threadBuffer.inUse) {
    threadBuffer.inUse = true;
    leased_ = true;
    text_ = &threadBuffer.text;
    text_->clear();
  }
}

MessageBuffer::~MessageBuffer() {
  if (!leased_) return;
  if (text_->capacity() > keptCapacity) {
    // clear() would keep the capacity; swapping with a temporary frees it.
    std::string().swap(*text_);
  } else {
    text_->clear();
  }
  threadBuffer.inUse = false;
}

}  // namespace mev::platform::bridge
