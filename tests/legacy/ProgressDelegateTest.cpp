/*
 * Checks how download callbacks turn into progress reports and a single completion, without any
 * network traffic. The tests call the delegate's methods by hand; its callbacks append to vectors,
 * and its clock reads a plain variable, so time moves just when a test says so. The session and
 * the task serve as arguments and the task is never resumed. Two further tests cover static
 * helpers of the download code, one for URL text and one for timeouts.
 */
#include "mev/FilesystemPlugin/ProgressDelegate.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "TempContainer.h"
#include "mev/FilesystemPlugin/LegacyFilesystemImplementation.h"
#include "mev/platform/net/OwnedTransferEngine.h"
#include "mev/platform/net/URLError.h"
#include "mev/platform/net/URLSession.h"
#include "mev/platform/net/URLSessionDownloadTask.h"

namespace mev {
namespace {

using platform::URL;
using Report = std::pair<std::int64_t, std::int64_t>;

// One call of the completion handler: a finished file sets the location, a failure sets the error.
// The handler's middle argument is not kept.
struct Handled {
  std::optional<URL> location;
  std::optional<platform::AnyError> error;
};

class ProgressDelegateTest : public ::testing::Test {
 protected:
  // The callbacks use members declared further down, so they must not run before the fixture is
  // fully built.
  ProgressDelegate delegate{
      [this](std::optional<URL> location, auto, std::optional<platform::AnyError> error) {
        handled.push_back({std::move(location), std::move(error)});
      },
      [this](std::int64_t bytes, std::int64_t length) { reports.emplace_back(bytes, length); },
      [this] { return now; }};
  static platform::net::URLSessionConfiguration configuration(
      std::shared_ptr<const platform::FileManager> fileManager,
      std::shared_ptr<platform::net::TransferEngine> engine) {
    auto made =
        platform::net::URLSessionConfiguration::defaultConfiguration(std::move(fileManager));
    made.engine = std::move(engine);
    return made;
  }

  testing::TempContainer container;
  // Has to stay above the session: the session's initializer uses it, and members are destroyed in
  // reverse order, so the engine outlives the fixture's hold on the session.
  platform::net::OwnedTransferEngine engine;
  std::shared_ptr<platform::net::URLSession> session = platform::net::URLSession::make(
      configuration(container.fileManager(), engine.engine()), nullptr);
  platform::net::URLSessionDownloadTask task{
      1, platform::net::URLRequest(*URL::parse("http://127.0.0.1/f"))};
  // Far from 0, the initial time of the last report, so that the first known-length step is past
  // the throttle; a clock starting at 0 would hold it back.
  double now = 1'700'000'000;
  std::vector<Report> reports;
  std::vector<Handled> handled;
};

// The gap is measured from the last report sent, not from the last step: 0.105 passes, 0.15 is
// just 0.045 s later, 0.21 passes, 0.30 is 0.09 s later and 0.311 passes. The step at 0.40 is held
// back too, so the full total of 100 is not reported and callers cannot rely on a final 100 %.
TEST_F(ProgressDelegateTest, KnownLengthIsThrottledToOneReportPerTenthOfASecond) {
  // (seconds after the start, total written) for a known length of 100.
  const std::pair<double, std::int64_t> steps[] = {{0.00, 10},  {0.01, 20}, {0.05, 30}, {0.099, 40},
                                                   {0.105, 50}, {0.15, 60}, {0.21, 70}, {0.30, 80},
                                                   {0.311, 90}, {0.40, 100}};
  const double start = now;
  for (auto [at, written] : steps) {
    now = start + at;
    delegate.didWriteData(*session, task, 10, written, 100);
  }
  // The first always goes out: the last report time starts at 0.
  EXPECT_EQ(reports, (std::vector<Report>{{10, 100}, {50, 100}, {70, 100}, {90, 100}}));
  EXPECT_DOUBLE_EQ(delegate.lastEmitTimestamp, start + 0.311);
}

// The clock stands still throughout, so three reports at the same instant show that no throttle
// applies. Both -1 and 0 count as unknown and are passed on as 0.
TEST_F(ProgressDelegateTest, UnknownLengthReportsEveryStepWithZero) {
  for (std::int64_t expected : {-1, 0}) {
    SCOPED_TRACE(expected);
    reports.clear();
    for (std::int64_t written : {5, 6, 7})
      delegate.didWriteData(*session, task, 1, written, expected);
    EXPECT_EQ(reports, (std::vector<Report>{{5, 0}, {6, 0}, {7, 0}}));
  }
  // An unknown-length report counts as the last report for a known one that follows.
  delegate.didWriteData(*session, task, 1, 8, 100);
  // The three are those of the last round; the step to 8 came zero seconds after them and was held
  // back.
  EXPECT_EQ(reports.size(), 3u);
}

TEST_F(ProgressDelegateTest, FileOrFailureGoesToTheHandlerOnce) {
  const URL file = URL::fileURL("/tmp-container/tmp/download-1");
  delegate.didFinishDownloadingTo(*session, task, file);
  delegate.didCompleteWithError(*session, task, std::nullopt);  // success was handled already
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].location, file);
  EXPECT_FALSE(handled[0].error.has_value());

  handled.clear();
  // A fresh delegate, as the first has already handled its download; it shares the handler and so
  // records into the same vector.
  ProgressDelegate failing(delegate.handler, delegate.emitter);
  platform::AnyError lost = platform::net::urlError(platform::URLErrorCode::networkConnectionLost);
  failing.didCompleteWithError(*session, task, lost);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_FALSE(handled[0].location.has_value());
  EXPECT_EQ(handled[0].error, lost);
}

// Text that already holds escapes is left whole, blanks included, since encoding it again would
// turn %20 into %2520.
TEST(LegacyFilesystemImplementation, UrlTextIsEncodedOnlyWhenItHoldsNoEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h.test/a%20b.txt", "http://h.test/a%20b.txt"},
      {"http://h.test/a b.txt?q=x y", "http://h.test/a%20b.txt?q=x%20y"},
      {"http://h.test/é", "http://h.test/%C3%A9"},
      {"http://h.test/plain?x=1&y=2", "http://h.test/plain?x=1&y=2"},
      {"http://h.test/100%", "http://h.test/100%"},        // does not decode: as given
      {"http://h.test/a%20b c", "http://h.test/a%20b c"},  // holds escapes: as given
  };
  for (auto [given, expected] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(LegacyFilesystemImplementation::normalizedURLText(given), expected);
  }
}

TEST(LegacyFilesystemImplementation, TimeoutPrefersConnectThenReadThenTenMinutes) {
  using L = LegacyFilesystemImplementation;
  EXPECT_DOUBLE_EQ(L::timeoutSeconds(1500, 250), 1.5);
  EXPECT_DOUBLE_EQ(L::timeoutSeconds(std::nullopt, 250), 0.25);
  EXPECT_DOUBLE_EQ(L::timeoutSeconds(std::nullopt, std::nullopt), 600);
  // A zero counts as given and does not fall back to the read timeout.
  EXPECT_DOUBLE_EQ(L::timeoutSeconds(0, 250), 0);
}

}  // namespace
}  // namespace mev
