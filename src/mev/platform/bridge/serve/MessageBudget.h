#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mev::platform::bridge {

/// The memory that incoming messages may hold at once across every page of one server, so that
/// many pages cannot multiply the limit of one message. A page's connection holds room for the
/// message it reads (the rest of a frame as soon as its header is read, else the bytes as they
/// come) and hands it on with the message, which gives it back once handled. A connection that
/// finds no room stops reading until some is given back: backpressure, not an error.
///
///   auto budget = std::make_shared<MessageBudget>(64 << 20);
///   auto held = budget->take(piece.size());          // bytes that have arrived, room or not
///   auto more = budget->reserve(this, rest, held.bytes(), onGranted, request);
///   if (more) held.merge(std::move(*more));          // else `onGranted` brings it later
///
/// Requests are served in arrival order. A request is granted when it fits (one of no bytes, for
/// a new message, while the budget is not full), and also when every byte held belongs to the
/// messages of waiting requests: then no room could ever come (a message larger than the whole
/// budget, or several half-read messages that fill it), and the oldest goes on over the budget,
/// to the end of its message, before any other. So the budget is exceeded by at most one message
/// (and the first piece of each page's).
///
/// Thread rules: every member from any thread; `onGranted` runs on the thread that made room
/// (or the one asking), with no lock held.
class MessageBudget : public std::enable_shared_from_this<MessageBudget> {
 public:
  /// Bytes held for one message, given back when it is destroyed.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation();

    std::uint64_t bytes() const { return bytes_; }
    /// Holds `other`'s bytes with these.
    void merge(Reservation other);

   private:
    friend class MessageBudget;
    Reservation(std::shared_ptr<MessageBudget> budget, std::uint64_t bytes);
    void release();

    std::shared_ptr<MessageBudget> budget_;
    std::uint64_t bytes_ = 0;
  };

  using Granted = std::function<void(Reservation)>;
  /// A request waiting for room; it is kept for as long as its holder keeps this.
  struct Request {
    const void* holder;
    std::uint64_t bytes;
    std::uint64_t held;
    Granted onGranted;
  };

  explicit MessageBudget(std::uint64_t limit);

  /// Holds bytes that have already arrived, whether or not there is room.
  Reservation take(std::uint64_t bytes);
  /// Asks for `bytes` more for the message of `holder` (a reader of one connection, which asks
  /// once at a time), which holds `held` so far (none: a new message): the room when it is
  /// granted at once; else none, and `request` is set to the waiting request, whose `onGranted`
  /// brings the room later.
  std::optional<Reservation> reserve(const void* holder, std::uint64_t bytes, std::uint64_t held,
                                     Granted onGranted, std::shared_ptr<Request>& request);
  /// `holder` has gone: its waiting request, if any, is given up.
  void withdraw(const void* holder, std::shared_ptr<Request>& request);

  std::uint64_t held() const;

 private:
  void give(std::uint64_t bytes);
  // Call with the lock held.
  bool fits(std::uint64_t bytes) const;
  // Call with the lock held: takes the requests that can be granted off the front.
  std::deque<std::shared_ptr<Request>> grantable();
  void grant(std::deque<std::shared_ptr<Request>> granted);

  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::uint64_t held_ = 0;
  std::deque<std::weak_ptr<Request>> waiting_;
  // The holder whose message goes on over the budget, until it ends.
  const void* overdrawn_ = nullptr;
};

}  // namespace mev::platform::bridge
