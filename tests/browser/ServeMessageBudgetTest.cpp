// The real mev-app --serve with a small --max-in-flight: large messages of several pages at once
// hold the host near that budget, and every one of them is answered.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SanitizedBuild.h"
#include "ServeHost.h"
#include "ServePage.h"
#include "TempContainer.h"

namespace mev {
namespace {

using nlohmann::json;
using testing::ServeHost;
using Page = testing::ServePage;

std::string statCall(const std::string& id, std::size_t padding) {
  return json{
      {"type", "call"},
      {"callbackId", id},
      {"pluginId", "Filesystem"},
      {"methodName", "stat"},
      {"options",
       {{"path", "small.txt"}, {"directory", "DOCUMENTS"}, {"padding", std::string(padding, 'p')}}}}
      .dump();
}

struct Sending {
  const char* name;
  bool oneFrame;
};

void PrintTo(const Sending& sending, std::ostream* out) {
  *out << sending.name;
}

void send(Page& page, const std::string& message, const Sending& sending) {
  sending.oneFrame ? page.writeOneFrame(message) : page.write(message);
}

class ServeMessageBudget : public ::testing::TestWithParam<Sending> {};

TEST_P(ServeMessageBudget, PagesSendingLargeMessagesAtOnceHoldTheHostNearTheBudget) {
  // Under a sanitizer the same shape at an eighth of the size: the memory figure is not checked
  // there, and every page still finds the budget short and waits for room.
  constexpr std::size_t scale = testing::sanitizedBuild ? 8 : 1;
  constexpr std::size_t budget = (std::size_t{64} << 20) / scale;
  constexpr std::size_t message = (std::size_t{48} << 20) / scale;
  constexpr int pages = 12;
  testing::TempContainer container;
  container.writeFile("Documents/small.txt", "small");
  ServeHost host(container, {"--max-in-flight", std::to_string(budget)});
  ASSERT_FALSE(host.address().empty()) << host.process().stderrText();

  std::vector<std::unique_ptr<Page>> open;
  for (int i = 0; i < pages; ++i) {
    open.push_back(std::make_unique<Page>(host));
    ASSERT_EQ(open.back()->next()["type"], "ready");
  }
  const std::uint64_t idle = host.process().peakResidentBytes();
  // Every page sends its message at once; those that find no room wait, and are served when
  // room comes.
  std::vector<json> answers(pages);
  std::vector<std::thread> senders;
  for (int i = 0; i < pages; ++i) {
    senders.emplace_back([&, i] {
      try {
        std::string call = statCall(std::to_string(i), message);
        send(*open[i], call, GetParam());
        answers[i] = open[i]->next();
      } catch (const std::exception& error) {
        answers[i] = {{"failed", error.what()}};
      }
    });
  }
  for (auto& sender : senders) sender.join();
  for (int i = 0; i < pages; ++i) {
    EXPECT_EQ(answers[i]["callbackId"], std::to_string(i)) << answers[i].dump().substr(0, 200);
    EXPECT_EQ(answers[i]["data"]["size"], 5) << answers[i].dump().substr(0, 200);
  }
  const std::uint64_t peak = host.process().peakResidentBytes();
  // The budget, one message over it when pages send in small frames, and the copies of the
  // one being handled; twelve pages held at once would take about twice that. A sanitizer's
  // own memory hides the figure.
  if (!testing::sanitizedBuild) {
    EXPECT_LT(peak - idle, std::uint64_t{5} * budget);
  }
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
}

TEST_P(ServeMessageBudget, AMessageLargerThanTheWholeBudgetIsServed) {
  testing::TempContainer container;
  container.writeFile("Documents/small.txt", "small");
  ServeHost host(container, {"--max-in-flight", "1048576"});
  ASSERT_FALSE(host.address().empty()) << host.process().stderrText();
  Page page(host);
  ASSERT_EQ(page.next()["type"], "ready");
  // Eight times the budget; twice it under a sanitizer, where building the text is slow.
  const std::size_t padding = std::size_t{testing::sanitizedBuild ? 2 : 8} << 20;
  for (const char* id : {"1", "2"}) {
    send(page, statCall(id, padding), GetParam());
    json answer = page.next();
    EXPECT_EQ(answer["callbackId"], id);
    EXPECT_EQ(answer["data"]["size"], 5) << answer.dump().substr(0, 200);
  }
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
}

INSTANTIATE_TEST_SUITE_P(Frames, ServeMessageBudget,
                         ::testing::Values(Sending{"OneFrame", true},
                                           Sending{"SmallFrames", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mev
