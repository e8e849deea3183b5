/*
 * Replaces the global operator new and delete to count large requests in two process-wide atomics,
 * which a LargeAllocations object sets, reads and disarms.
 */
#include "LargeAllocations.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// The maximum means counting is off: no ordinary request reaches it.
std::atomic<std::size_t> threshold{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> counted{0};

}  // namespace

#ifndef MEV_SANITIZED

// The replacements pair malloc with free; GCC, seeing both inlined at a delete, takes the pair
// for operator new with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (size >= threshold.load(std::memory_order_relaxed)) {
    // Counted before malloc runs, so a request that then fails counts too.
    counted.fetch_add(1, std::memory_order_relaxed);
  }
  // malloc(0) may return null, which would be mistaken for exhaustion and throw.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

#pragma GCC diagnostic pop

#endif

namespace mev::testing {

LargeAllocations::LargeAllocations(std::size_t bytes) {
  // Zeroed before the threshold drops, so no allocation counted after arming is lost.
  counted.store(0);
  threshold.store(bytes);
}

LargeAllocations::~LargeAllocations() {
  threshold.store(std::numeric_limits<std::size_t>::max());
}

bool LargeAllocations::available() {
#ifdef MEV_SANITIZED
  return false;
#else
  return true;
#endif
}

std::size_t LargeAllocations::count() const {
  return counted.load();
}

}  // namespace mev::testing
