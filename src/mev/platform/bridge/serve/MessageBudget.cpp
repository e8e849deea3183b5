/*
 * Counts the bytes that incoming messages hold and queues the requests that find no room. Bytes
 * enter the count through `take`, `reserve` or a later grant, and leave it when the `Reservation`
 * holding them is released. Giving bytes back or withdrawing a holder rescans the queue. Grants
 * are picked under the mutex but their callbacks run after it is unlocked, because a callback may
 * use the budget again.
 */
#include "mev/platform/bridge/serve/MessageBudget.h"

#include <algorithm>
#include <utility>

namespace mev::platform::bridge {

MessageBudget::Reservation::Reservation(std::shared_ptr<MessageBudget> budget, std::uint64_t bytes)
    : budget_(std::move(budget)), bytes_(bytes) {}

MessageBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

MessageBudget::Reservation& MessageBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // The bytes held so far go back first; overwriting them would leave them counted for good.
    release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MessageBudget::Reservation::~Reservation() {
  release();
}

void MessageBudget::Reservation::merge(Reservation other) {
  if (!other.budget_) return;
  if (!budget_) budget_ = other.budget_;
  // Zeroing `other` moves its bytes here without giving them back in between.
  bytes_ += std::exchange(other.bytes_, 0);
}

void MessageBudget::Reservation::release() {
  if (budget_ && bytes_ > 0) budget_->give(bytes_);
  bytes_ = 0;
  budget_.reset();
}

MessageBudget::MessageBudget(std::uint64_t limit) : limit_(limit) {}

MessageBudget::Reservation MessageBudget::take(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  held_ += bytes;
  return Reservation(shared_from_this(), bytes);
}

std::optional<MessageBudget::Reservation> MessageBudget::reserve(
    const void* holder, std::uint64_t bytes, std::uint64_t held, Granted onGranted,
    std::shared_ptr<Request>& request) {
  std::shared_ptr<Request> asking;
  std::deque<std::shared_ptr<Request>> granted;
  {
    std::lock_guard lock(mutex_);
    // Holding nothing means that the holder has begun a new message, so its leave to go over the
    // budget has ended.
    if (holder == overdrawn_ && held == 0) overdrawn_ = nullptr;
    // The overdrawn holder passes the queue; anyone else must wait behind earlier requests even
    // when its bytes would fit.
    if (holder == overdrawn_ || (waiting_.empty() && fits(bytes))) {
      held_ += bytes;
      return Reservation(shared_from_this(), bytes);
    }
    asking = std::make_shared<Request>(Request{holder, bytes, held, std::move(onGranted)});
    waiting_.push_back(asking);
    granted = grantable();
  }
  // The new request may be granted in this same scan, for example when it is the stuck one. Its
  // room is then returned directly and its `onGranted` is not called.
  auto own = std::find(granted.begin(), granted.end(), asking);
  bool grantedNow = own != granted.end();
  if (grantedNow) granted.erase(own);
  grant(std::move(granted));
  if (grantedNow) return Reservation(shared_from_this(), bytes);
  request = std::move(asking);
  return std::nullopt;
}

void MessageBudget::withdraw(const void* holder, std::shared_ptr<Request>& request) {
  // The queue holds only weak pointers, so dropping the holder's reference is what removes the
  // request at the next scan.
  request.reset();
  std::deque<std::shared_ptr<Request>> granted;
  {
    std::lock_guard lock(mutex_);
    if (holder == overdrawn_) overdrawn_ = nullptr;
    granted = grantable();
  }
  grant(std::move(granted));
}

std::uint64_t MessageBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void MessageBudget::give(std::uint64_t bytes) {
  std::deque<std::shared_ptr<Request>> granted;
  {
    std::lock_guard lock(mutex_);
    // Clamped, so that the unsigned count cannot wrap below zero.
    held_ -= std::min(bytes, held_);
    granted = grantable();
  }
  grant(std::move(granted));
}

// A request of no bytes (a new message) fits while the budget is not full.
bool MessageBudget::fits(std::uint64_t bytes) const {
  // `take` can push `held_` past the limit, so the first test also keeps the subtraction from
  // wrapping.
  return held_ < limit_ && bytes <= limit_ - held_;
}

std::deque<std::shared_ptr<MessageBudget::Request>> MessageBudget::grantable() {
  // Requests whose holders have gone are dropped first.
  std::uint64_t heldByWaiting = 0;
  std::deque<std::shared_ptr<Request>> live;
  for (const auto& weak : waiting_) {
    if (auto request = weak.lock()) {
      heldByWaiting += request->held;
      live.push_back(std::move(request));
    }
  }
  waiting_.assign(live.begin(), live.end());
  std::deque<std::shared_ptr<Request>> granted;
  for (auto& request : live) {
    bool fits = this->fits(request->bytes);
    // Nothing held elsewhere can be given back: waiting longer would never end.
    bool stuck = held_ <= heldByWaiting;
    // With a limit of 100, two waiting messages that hold 60 and 40 and ask for 30 each are stuck,
    // as 100 <= 100. The first is granted, which makes `held_` 130 and `heldByWaiting` 40, so the
    // second stops the loop.
    if (!fits && !stuck) break;
    if (!fits) overdrawn_ = request->holder;
    held_ += request->bytes;
    heldByWaiting -= request->held;
    waiting_.pop_front();
    granted.push_back(std::move(request));
  }
  return granted;
}

void MessageBudget::grant(std::deque<std::shared_ptr<Request>> granted) {
  for (auto& request : granted) {
    if (request->onGranted) request->onGranted(Reservation(shared_from_this(), request->bytes));
  }
}

}  // namespace mev::platform::bridge
