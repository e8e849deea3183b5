#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mev::platform::bridge {

/// The blocks of one streamed message on their way from the thread that produces them to the
/// I/O thread that writes them to the page's socket as one frame of `length` bytes.
///
///   sender:   put(head); put(block) ...; put(trailer); finish();
///   I/O:      next(block, onReady) => block | waiting (onReady runs at the next put) | end
///             ... written ... recycle(std::move(block));
///
/// Blocks are copied into buffers that come back through `recycle`, so a long message reuses a
/// few buffers instead of allocating one per block. The stream does not bound how many blocks
/// wait: its sender counts each one in its page's `SendWindow` first, waiting for room there or
/// until fewer than `depth` blocks of its own are queued.
/// Thread rules: `put` and `finish` from the sending thread, the rest from the I/O thread.
class FrameStream {
 public:
  enum class Next { block, waiting, end };
  /// Blocks a sender keeps queued at most: enough to keep the socket busy.
  static constexpr std::size_t depth = 4;

  explicit FrameStream(std::uint64_t length, bool binary = false)
      : length_(length), binary_(binary) {}

  std::uint64_t length() const { return length_; }
  /// Written as a binary frame rather than a text frame.
  bool binary() const { return binary_; }

  /// Queues a copy of `block`; false once the stream is abandoned (nothing queued).
  bool put(std::string_view block);
  /// Every block has been put (or the sender stopped early).
  void finish();
  /// Whether another block may be put now: fewer than `depth` queued, or abandoned (the put
  /// then fails at once).
  bool hasRoom();

  /// Moves the next block into `block`; when none is queued yet, keeps `onReady` to run (on the
  /// sending thread) at the next `put` or `finish`.
  Next next(std::string& block, std::function<void()> onReady);
  /// Gives back the buffer of a written block.
  void recycle(std::string block);
  /// The page is gone: drops the queued blocks, reporting each one's size to `dropped`, and
  /// makes later puts fail.
  void abandon(const std::function<void(std::size_t)>& dropped);

 private:
  void notify(std::unique_lock<std::mutex>& lock);

  const std::uint64_t length_;
  const bool binary_;
  std::mutex mutex_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  std::function<void()> onReady_;
  bool finished_ = false;
  bool abandoned_ = false;
};

}  // namespace mev::platform::bridge
