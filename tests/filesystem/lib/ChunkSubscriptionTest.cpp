/*
 * Tests how a file is delivered in chunks to a subscriber: the pieces, the errors, the effect of
 * demand and cancelling, and the closing of file handles. The fixture makes a publisher for a file
 * and subscribes a Recorder, which keeps the subscriptions, values and completions it gets.
 * Delivery runs inside the request, so a test can look at the recorder as soon as the call
 * returns. Recorder and subscription hold each other, so the recorder's side has to be cleared at
 * the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "LibraryFixture.h"
#include "mev/MEVFilesystemLib/MEVFILEChunkPublisherError.h"
#include "mev/MEVFilesystemLib/MEVFILEChunkSubscription.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"
#include "mev/platform/streams/Sink.h"

namespace mev::testing {
namespace {

using platform::streams::Completion;
using platform::streams::Demand;
using platform::streams::Subscription;

/// Records what a subscription delivers; asks for `initial` demand when it gets the subscription.
class Recorder final : public platform::streams::Subscriber<MEVFILEEncodingValueMapper> {
 public:
  explicit Recorder(Demand initial) : initial_(initial) {}

  void receive(std::shared_ptr<Subscription> subscription) override {
    // Stored before the request, because values arrive during it and an onValue hook may already
    // need subscriptions[0].
    subscriptions.push_back(subscription);
    if (!initial_.isNone()) subscription->request(initial_);
  }
  Demand receive(MEVFILEEncodingValueMapper value) override {
    values.push_back(std::move(value));
    // Runs after the value is stored, so the hook sees it in `values`, and a hook that cancels
    // still leaves this piece recorded.
    if (onValue) onValue(*this);
    // Adds no further demand. The pieces after the first therefore do not depend on what is
    // returned here.
    return Demand::none();
  }
  void receive(Completion completion) override { completions.push_back(std::move(completion)); }

  /// The pieces as text (bytes or decoded text alike).
  std::vector<std::string> pieces() const {
    // A value is either bytes or text, so one value adds one piece and the two kinds compare
    // alike.
    std::vector<std::string> out;
    for (const auto& value : values) {
      if (const auto* b = value.asByteBuffer()) out.emplace_back(b->value.begin(), b->value.end());
      if (const auto* s = value.asString()) out.push_back(s->value);
    }
    return out;
  }
  bool finishedOnce() const { return completions.size() == 1 && completions[0].isFinished(); }
  // Null when the stream finished normally, but also when there is no completion or more than one.
  // Tests that ask again after the end look at `completions` directly.
  const platform::AnyError* failure() const {
    return completions.size() == 1 ? completions[0].error() : nullptr;
  }

  std::vector<std::shared_ptr<Subscription>> subscriptions;
  std::vector<MEVFILEEncodingValueMapper> values;
  std::vector<Completion> completions;
  std::function<void(Recorder&)> onValue;

 private:
  Demand initial_;
};

class ChunkSubscription : public LibraryFixture {
 protected:
  void TearDown() override {
    // A subscription holds its subscriber; drop the recorders' side of the cycle.
    for (auto& recorder : recorders_) recorder->subscriptions.clear();
  }

  std::shared_ptr<MEVFILEChunkPublisher> publisher(const std::string& file,
                                                   const MEVFILEEncoding& encoding,
                                                   std::int64_t chunkSize, std::int64_t offset = 0,
                                                   std::int64_t length = -1) {
    auto made = manager.readFileInChunks(documentURL(file), encoding, chunkSize, offset, length);
    EXPECT_TRUE(made.has_value()) << made.error().localizedDescription();
    // A publisher that could not be made is recorded as a failure and given back as null, so
    // callers that go on must check it.
    return made ? *made : nullptr;
  }

  std::shared_ptr<Recorder> subscribe(MEVFILEChunkPublisher& publisher,
                                      Demand demand = Demand::unlimited()) {
    auto recorder = std::make_shared<Recorder>(demand);
    // Remembered for TearDown, which breaks the cycle. Tests that make a recorder themselves have
    // to clear its subscriptions.
    recorders_.push_back(recorder);
    publisher.receive(recorder);
    return recorder;
  }

 private:
  std::vector<std::shared_ptr<Recorder>> recorders_;
};

TEST_F(ChunkSubscription, PiecesOfARange) {
  container.writeFile("Documents/ten.txt", "0123456789");
  container.writeFile("Documents/empty.txt", "");
  struct Case {
    const char* name;
    const char* file;
    std::int64_t chunkSize;
    std::int64_t offset;
    std::int64_t length;
    std::vector<std::string> pieces;
  };
  // Each row gives chunk size, offset, length and the expected pieces; a length of -1 reads to the
  // end. With chunk size 4, offset 2 and length 5 the range is "23456", cut into "2345" and "6".
  // The rows with the largest 64-bit values would show an overflow in offset plus length or a
  // buffer sized by the chunk.
  const Case cases[] = {
      {"whole file", "ten.txt", 4, 0, -1, {"0123", "4567", "89"}},
      {"offset and length", "ten.txt", 4, 2, 5, {"2345", "6"}},
      {"length a multiple of the chunk", "ten.txt", 3, 0, 6, {"012", "345"}},
      {"length past the end", "ten.txt", 4, 8, 100, {"89"}},
      {"negative offset reads from the start", "ten.txt", 5, -4, -1, {"01234", "56789"}},
      {"chunk size 0", "ten.txt", 0, 0, -1, {}},
      {"negative chunk size", "ten.txt", -3, 0, -1, {}},
      {"offset at the end", "ten.txt", 4, 10, -1, {}},
      {"offset past the end", "ten.txt", 4, 50, 3, {}},
      {"largest offset", "ten.txt", 4, int64Max, -1, {}},
      {"largest chunk size", "ten.txt", int64Max, 0, -1, {"0123456789"}},
      {"largest length", "ten.txt", 3, 0, int64Max, {"012", "345", "678", "9"}},
      {"empty file", "empty.txt", 4, 0, -1, {}},
  };
  for (const auto& c : cases) {
    // The files hold plain ASCII, so no cut can split a character and both encodings must give the
    // same pieces.
    for (const auto& encoding : {bytes, utf8}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (encoding.isByteBuffer() ? " bytes" : " utf8"));
      auto chunks = publisher(c.file, encoding, c.chunkSize, c.offset, c.length);
      ASSERT_NE(chunks, nullptr);
      auto recorder = subscribe(*chunks);
      EXPECT_EQ(recorder->pieces(), c.pieces);
      // Empty ranges and chunk sizes of 0 or less also end normally, with no value and no error.
      EXPECT_TRUE(recorder->finishedOnce());
      for (const auto& value : recorder->values) {
        EXPECT_EQ(value.asByteBuffer() != nullptr, encoding.isByteBuffer());
      }
    }
  }
}

TEST_F(ChunkSubscription, PublisherKeepsItsValuesUnchecked) {
  container.writeFile("Documents/ten.txt", "0123456789");
  // Three different negative numbers, so that a value that was corrected or put in the wrong field
  // would show.
  auto chunks = publisher("ten.txt", utf8, -7, -1, -2);
  ASSERT_NE(chunks, nullptr);
  EXPECT_EQ(chunks->url, documentURL("ten.txt"));
  EXPECT_EQ(chunks->chunkSize, -7);
  EXPECT_EQ(chunks->encoding, utf8);
  EXPECT_EQ(chunks->offset, -1);
  EXPECT_EQ(chunks->length, -2);
}

TEST_F(ChunkSubscription, MissingFileFailsAtOnce) {
  auto made = manager.readFileInChunks(documentURL("no such.txt"), bytes, 4);
  // The error comes from making the publisher, before anyone has subscribed.
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), platform::AnyError(MEVFILEFileManagerError::fileNotFound(
                              container.at("Documents/no such.txt"))));
}

TEST_F(ChunkSubscription, SplitCharacterEndsTheStreamWithCantEncodeData) {
  // The last character is the two bytes C3 A9. Chunks of 2 give "ab", then "c" with C3, which is
  // not valid UTF-8 alone. The stream ends there, and the "c" is not delivered.
  container.writeFile("Documents/e.txt", "abc\xC3\xA9");
  auto chunks = publisher("e.txt", utf8, 2);
  auto recorder = subscribe(*chunks);
  EXPECT_EQ(recorder->pieces(), std::vector<std::string>{"ab"});
  ASSERT_NE(recorder->failure(), nullptr);
  EXPECT_EQ(
      *recorder->failure(),
      platform::AnyError(MEVFILEChunkPublisherError::cantEncodeData(MEVFILEStringEncoding::utf8)));
  EXPECT_TRUE(recorder->failure()->localizedDescription().ends_with(" .utf8."));
}

TEST_F(ChunkSubscription, FileRemovedBeforeSubscribingIsNotAbleToReadFile) {
  container.writeFile("Documents/gone.txt", "0123");
  auto chunks = publisher("gone.txt", bytes, 2);
  // Removed between making the publisher and subscribing: the file was there for the first check,
  // and the failure shows up only on reading.
  std::filesystem::remove(container.at("Documents/gone.txt"));
  auto recorder = subscribe(*chunks);
  EXPECT_TRUE(recorder->values.empty());
  ASSERT_NE(recorder->failure(), nullptr);
  EXPECT_EQ(*recorder->failure(),
            platform::AnyError(MEVFILEChunkPublisherError::notAbleToReadFile()));
  // Every further request answers the same.
  recorder->subscriptions[0]->request(Demand::max(1));
  ASSERT_EQ(recorder->completions.size(), 2u);
  EXPECT_EQ(recorder->completions[1].error()->localizedDescription(), "Can't read file.");
}

TEST_F(ChunkSubscription, DirectoryOpensAndTheReadFails) {
  container.makeDirectory("Documents/d");
  // A directory passes the check for existence and can be opened for reading, so the error comes
  // only from the read itself.
  auto chunks = publisher("d", bytes, 4);
  ASSERT_NE(chunks, nullptr);
  auto recorder = subscribe(*chunks);
  EXPECT_TRUE(recorder->values.empty());
  ASSERT_NE(recorder->failure(), nullptr);
  EXPECT_FALSE(recorder->failure()->is<MEVFILEError>()) << "the platform's read error";
}

TEST_F(ChunkSubscription, DemandNoneReadsNothingUntilAskedAndDemandOneRunsToTheEnd) {
  container.writeFile("Documents/ten.txt", "0123456789");
  auto chunks = publisher("ten.txt", bytes, 4);
  auto recorder = subscribe(*chunks, Demand::none());
  ASSERT_EQ(recorder->subscriptions.size(), 1u);
  // Asking for nothing must neither read nor complete.
  recorder->subscriptions[0]->request(Demand::none());
  EXPECT_TRUE(recorder->values.empty());
  EXPECT_TRUE(recorder->completions.empty());

  // Demand counts only as a start signal here: a request for one value delivers all three pieces
  // and the completion.
  recorder->subscriptions[0]->request(Demand::max(1));
  EXPECT_EQ(recorder->pieces(), (std::vector<std::string>{"0123", "4567", "89"}));
  EXPECT_TRUE(recorder->finishedOnce());
  // The recorder knows only the general subscription type; the state checks need the concrete one.
  auto* subscription = dynamic_cast<MEVFILEChunkSubscription*>(recorder->subscriptions[0].get());
  ASSERT_NE(subscription, nullptr);
  EXPECT_TRUE(subscription->isCompleted());
  // Completion leaves the handle open until cancel or release.
  EXPECT_TRUE(subscription->hasOpenFileHandle());

  // A request after completion: notAbleToReadFile, the range is not read again.
  recorder->subscriptions[0]->request(Demand::unlimited());
  // Still the three pieces from the first pass, while the completions grow from one to two.
  EXPECT_EQ(recorder->values.size(), 3u);
  ASSERT_EQ(recorder->completions.size(), 2u);
  EXPECT_EQ(*recorder->completions[1].error(),
            platform::AnyError(MEVFILEChunkPublisherError::notAbleToReadFile()));
}

TEST_F(ChunkSubscription, EverySubscriberMakesItsOwnPass) {
  container.writeFile("Documents/ten.txt", "0123456789");
  // Offset 1 and length 8 select "12345678", which chunks of 6 cut into "123456" and "78".
  auto chunks = publisher("ten.txt", bytes, 6, 1, 8);
  auto recorder = std::make_shared<Recorder>(Demand::unlimited());
  chunks->receive(recorder);
  chunks->receive(recorder);
  EXPECT_EQ(recorder->subscriptions.size(), 2u);
  EXPECT_NE(recorder->subscriptions[0], recorder->subscriptions[1]);
  // The second pass starts at the offset again, so no read position is shared between the
  // subscriptions.
  EXPECT_EQ(recorder->pieces(), (std::vector<std::string>{"123456", "78", "123456", "78"}));
  EXPECT_EQ(recorder->completions.size(), 2u);
  recorder->subscriptions.clear();
}

TEST_F(ChunkSubscription, CancelClosesTheHandleAndStopsDelivery) {
  container.writeFile("Documents/ten.txt", "0123456789");
  auto chunks = publisher("ten.txt", bytes, 2);
  // Without demand the handle is open but nothing has been read, so what follows is the effect of
  // cancel alone.
  auto recorder = subscribe(*chunks, Demand::none());
  auto* subscription = dynamic_cast<MEVFILEChunkSubscription*>(recorder->subscriptions[0].get());
  ASSERT_TRUE(subscription->hasOpenFileHandle());
  subscription->cancel();
  EXPECT_FALSE(subscription->hasOpenFileHandle());
  // Cancelling is not completing: the subscriber hears nothing, not even when it asks again. A
  // request after completion, in contrast, is answered with an error.
  EXPECT_FALSE(subscription->isCompleted());
  subscription->request(Demand::unlimited());
  EXPECT_TRUE(recorder->values.empty());
  EXPECT_TRUE(recorder->completions.empty());
}

TEST_F(ChunkSubscription, SubscriberCancellingInsideAValueGetsNothingMore) {
  container.writeFile("Documents/ten.txt", "0123456789");
  auto chunks = publisher("ten.txt", bytes, 2);
  auto recorder = std::make_shared<Recorder>(Demand::unlimited());
  // Cancels from inside the delivery, while the reading loop is still running; the loop has to
  // notice it before the next piece.
  recorder->onValue = [](Recorder& self) { self.subscriptions[0]->cancel(); };
  chunks->receive(recorder);
  EXPECT_EQ(recorder->pieces(), std::vector<std::string>{"01"});
  EXPECT_TRUE(recorder->completions.empty());
  recorder->subscriptions.clear();
}

TEST_F(ChunkSubscription, ManySubscriptionsLeaveNoDescriptorOpen) {
  container.writeFile("Documents/ten.txt", "0123456789");
  container.writeFile("Documents/e.txt", "abc\xC3\xA9");
  container.writeFile("Documents/gone.txt", "x");
  container.makeDirectory("Documents/d");
  auto whole = publisher("ten.txt", bytes, 3);
  auto badText = publisher("e.txt", utf8, 2);
  auto directory = publisher("d", bytes, 3);
  auto gone = publisher("gone.txt", bytes, 3);
  std::filesystem::remove(container.at("Documents/gone.txt"));

  // Taken after the publishers are made, so that anything they hold is part of the starting
  // number.
  const std::size_t before = openDescriptors();
  int finished = 0, failed = 0;
  // The result of sink is dropped at the call, which releases the subscription. The completion has
  // been counted by then, as delivery happens while subscribing.
  auto sinkTo = [&](MEVFILEChunkPublisher& p) {
    return platform::streams::sink<MEVFILEEncodingValueMapper>(
        p, [&](Completion c) { c.isFinished() ? ++finished : ++failed; },
        [](MEVFILEEncodingValueMapper) {});
  };
  // 10000 is 6 * 1666 + 4, so cases 0 to 3 run 1667 times and cases 4 and 5 run 1666 times.
  for (int i = 0; i < 10000; ++i) {
    switch (i % 6) {
      case 0:  // read to the end
        sinkTo(*whole);
        break;
      case 1:  // fails on a split character
        sinkTo(*badText);
        break;
      case 2:  // opens, fails at the read
        sinkTo(*directory);
        break;
      case 3:  // never opened
        sinkTo(*gone);
        break;
      case 4: {  // cancelled before any read
        auto recorder = std::make_shared<Recorder>(Demand::none());
        whole->receive(recorder);
        recorder->subscriptions[0]->cancel();
        // Clearing is needed after a cancel too, since the recorder and its subscription would
        // otherwise keep each other alive.
        recorder->subscriptions.clear();
        break;
      }
      case 5: {  // released unread, without cancel
        auto recorder = std::make_shared<Recorder>(Demand::none());
        whole->receive(recorder);
        // Nothing has closed the handle here, so releasing the last reference must do it.
        recorder->subscriptions.clear();
        break;
      }
    }
  }
  // One leaked descriptor per round of any case would add more than 1600 to the number.
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(finished, 1667);
  // Cases 1, 2 and 3 fail once per round. The last two cases use recorders and are in neither
  // count.
  EXPECT_EQ(failed, 1667 + 1667 + 1667);
}

}  // namespace
}  // namespace mev::testing
