#include "mev/platform/bridge/serve/MessageBudget.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace mev::platform::bridge {
namespace {

/// One reader's requests; it keeps the room it is granted, now or later.
struct Asker {
  std::shared_ptr<MessageBudget::Request> request;
  std::optional<MessageBudget::Reservation> room;
  bool later = false;

  bool ask(MessageBudget& budget, std::uint64_t bytes, std::uint64_t held = 0) {
    auto now = budget.reserve(
        this, bytes, held,
        [this](MessageBudget::Reservation granted) {
          keep(std::move(granted));
          later = true;
        },
        request);
    if (now) keep(std::move(*now));
    return now.has_value();
  }
  void keep(MessageBudget::Reservation granted) {
    if (room) {
      room->merge(std::move(granted));
    } else {
      room = std::move(granted);
    }
  }
};

TEST(MessageBudgetTest, RoomIsGrantedInOrderAsItIsGivenBack) {
  auto budget = std::make_shared<MessageBudget>(100);
  Asker first, second, third;
  ASSERT_TRUE(first.ask(*budget, 60));
  EXPECT_FALSE(second.ask(*budget, 50));
  // It would fit, but waits behind the older request.
  EXPECT_FALSE(third.ask(*budget, 10));
  EXPECT_EQ(budget->held(), 60u);

  first.room.reset();
  EXPECT_TRUE(second.later);
  EXPECT_TRUE(third.later);
  EXPECT_EQ(budget->held(), 60u);
  second.room.reset();
  third.room.reset();
  EXPECT_EQ(budget->held(), 0u);
}

TEST(MessageBudgetTest, RoomThatCouldNeverComeIsGrantedOverTheBudget) {
  auto budget = std::make_shared<MessageBudget>(100);
  // A message larger than the whole budget, on an idle host.
  {
    auto arrived = budget->take(10);
    Asker large;
    EXPECT_TRUE(large.ask(*budget, 500, arrived.bytes()));
    EXPECT_EQ(budget->held(), 510u);
  }
  EXPECT_EQ(budget->held(), 0u);

  // Two half-read messages fill the budget and each wants more: the older goes on.
  auto heldA = budget->take(50);
  auto heldB = budget->take(50);
  Asker a, b;
  EXPECT_FALSE(a.ask(*budget, 40, 50));
  EXPECT_FALSE(b.ask(*budget, 40, 50));
  EXPECT_TRUE(a.later) << "both wait for room only the other could give";
  EXPECT_FALSE(b.later);
  EXPECT_EQ(budget->held(), 140u);
  // The message that went over goes on to its end, before the one waiting.
  EXPECT_TRUE(a.ask(*budget, 30, 90));
  EXPECT_EQ(budget->held(), 170u);
  // Once a's message has been handled, b's fits.
  a.room.reset();
  heldA = {};
  EXPECT_TRUE(b.later);
  b.room.reset();
  heldB = {};
  EXPECT_EQ(budget->held(), 0u);

  // While a message held elsewhere will be given back, a request waits for it.
  auto handled = budget->take(90);
  Asker c;
  EXPECT_FALSE(c.ask(*budget, 40, 0));
  handled = {};
  EXPECT_TRUE(c.later);
}

TEST(MessageBudgetTest, AWithdrawnRequestHoldsNoOneBack) {
  auto budget = std::make_shared<MessageBudget>(100);
  auto handled = budget->take(100);
  Asker gone, next;
  EXPECT_FALSE(gone.ask(*budget, 80));
  EXPECT_FALSE(next.ask(*budget, 10));
  budget->withdraw(&gone, gone.request);
  handled = {};
  EXPECT_FALSE(gone.later);
  EXPECT_TRUE(next.later);
  EXPECT_EQ(budget->held(), 10u);
}

}  // namespace
}  // namespace mev::platform::bridge
