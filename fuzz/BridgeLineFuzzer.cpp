// One protocol line into the bridge runtime, as mev-app --stdio takes it: the input (and a line
// feed) goes to the standard input of a stdio channel; the bridge, with test plug-ins only,
// parses it, dispatches it and answers. Checked for every input:
//   - every message is one JSON object (the first one, at start, the ready line);
//   - a line that a reference parser reads as a call gets exactly one final message (a result with
//     keepAlive false, or a reject; never both), which names its plug-in and method;
//   - a line that is no JSON at all is answered with a protocolError;
//   - at the end of the run's input the channel closes, every call having had its final message.
// The plug-ins touch no file: the container is a temporary directory made at start.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mev/BridgeContract/BridgePlugin.h"
#include "mev/BridgeContract/PluginCall.h"
#include "mev/platform/bridge/BridgeRuntime.h"
#include "mev/platform/bridge/StdioMessageChannel.h"
#include "mev/platform/foundation/PosixFileManager.h"

namespace {

using json = nlohmann::json;
using mev::BridgePlugin;
using mev::JsObject;
using mev::JsValue;
using mev::PluginCall;
using mev::PluginMethodDescriptor;
using ReturnType = PluginMethodDescriptor::ReturnType;
using mev::platform::bridge::BridgeRuntime;
using mev::platform::bridge::PluginRegistration;
using mev::platform::bridge::StdioMessageChannel;

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A plug-in whose methods are the handlers below; a method in the table without a handler is
// reported as not implemented by `invoke`.
class FuzzPlugin final : public BridgePlugin {
 public:
  FuzzPlugin(std::shared_ptr<mev::Bridge> bridge, std::string id, std::string name)
      : BridgePlugin(bridge, id, name),
        bridge_(bridge),
        id_(std::move(id)),
        name_(std::move(name)) {}

  const std::string& registrationId() const override { return id_; }
  const std::string& scriptName() const override { return name_; }
  const std::vector<PluginMethodDescriptor>& methodTable() const override { return methods_; }
  bool invoke(const std::string& method, const std::shared_ptr<PluginCall>& call) override;

 private:
  void echo(const std::shared_ptr<PluginCall>& call);
  void getters(const std::shared_ptr<PluginCall>& call);
  void repeat(const std::shared_ptr<PluginCall>& call);

  std::weak_ptr<mev::Bridge> bridge_;
  std::string id_;
  std::string name_;
  std::vector<PluginMethodDescriptor> methods_{
      {"echo", ReturnType::promise},   {"getters", ReturnType::promise},
      {"reject", ReturnType::promise}, {"throws", ReturnType::promise},
      {"emit", ReturnType::promise},   {"repeat", ReturnType::callback},
      {"silent", ReturnType::promise}, {"twice", ReturnType::promise}};
};

bool FuzzPlugin::invoke(const std::string& method, const std::shared_ptr<PluginCall>& call) {
  if (method == "echo") {
    echo(call);
  } else if (method == "getters") {
    getters(call);
  } else if (method == "reject") {
    call->reject(call->textOption("message", "refused"), call->textOption("code"));
  } else if (method == "throws") {
    throw std::runtime_error(call->textOption("message", "thrown"));
  } else if (method == "emit") {
    if (auto bridge = bridge_.lock()) {
      bridge->emitEvent(id_, call->textOption("event", "fuzz"),
                        call->options().value_or(JsObject()));
    }
    call->resolve();
  } else if (method == "repeat") {
    repeat(call);
  } else if (method == "twice") {
    // Settling twice: the second one must be dropped, never sent.
    call->resolve();
    call->reject("second");
  } else {
    return false;
  }
  return true;
}

void FuzzPlugin::echo(const std::shared_ptr<PluginCall>& call) {
  call->resolve(call->options().value_or(JsObject()));
}

// Every typed getter on every key the options hold; what each gave, under the key.
void FuzzPlugin::getters(const std::shared_ptr<PluginCall>& call) {
  JsObject out;
  if (call->options()) {
    for (const auto& [key, value] : *call->options()) {
      JsObject got;
      if (auto text = call->textOption(key)) got["text"] = *text;
      if (auto integer = call->intOption(key)) got["int"] = static_cast<double>(*integer);
      if (auto real = call->realOption(key)) got["real"] = *real;
      got["flag"] = call->flagOption(key, false);
      if (auto object = call->objectOption(key)) got["object"] = *object;
      if (const JsValue* raw = call->rawOption(key)) got["raw"] = *raw;
      out[key] = got;
    }
  }
  call->resolve(out);
}

// A callback call: a few results kept alive, then the final one.
void FuzzPlugin::repeat(const std::shared_ptr<PluginCall>& call) {
  std::int64_t times = call->intOption("times", 2);
  if (times < 0 || times > 8) times = 2;
  call->setKeepAlive(true);
  for (std::int64_t i = 0; i < times; ++i) call->resolve(JsObject{{"i", static_cast<double>(i)}});
  call->setKeepAlive(false);
  call->resolve();
}

json parsedMessage(const std::string& line) {
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) fault("not a JSON object: " + line);
  return message;
}

// What the bridge answered to one input: the final messages of each callbackId, the last result
// of each, and the protocol errors.
struct Answers {
  std::map<std::string, int> finals;
  std::map<std::string, json> lastResult;
  int protocolErrors = 0;
};

Answers answersIn(const std::vector<json>& messages) {
  Answers answers;
  for (const json& message : messages) {
    std::string type = message.value("type", "");
    if (type == "protocolError") ++answers.protocolErrors;
    if (type != "result") continue;
    std::string id = message.at("callbackId").get<std::string>();
    bool success = message.at("success").get<bool>();
    if (!success || !message.at("keepAlive").get<bool>()) ++answers.finals[id];
    answers.lastResult[id] = message;
  }
  return answers;
}

// What the reference parser makes of the input's lines: the texts that are no JSON at all, and
// the calls, by callbackId (a client may reuse one once its call has ended).
struct Expectations {
  int notJson = 0;
  std::map<std::string, std::vector<json>> calls;
};

void expectLine(std::string_view line, Expectations& expected) {
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded()) {
    ++expected.notJson;
    return;
  }
  if (!message.is_object() || message.value("type", json()) != "call") return;
  auto id = message.find("callbackId");
  auto plugin = message.find("pluginId");
  auto method = message.find("methodName");
  if (id == message.end() || !id->is_string() || plugin == message.end() || !plugin->is_string() ||
      method == message.end() || !method->is_string()) {
    return;
  }
  auto options = message.find("options");
  if (options != message.end() && !options->is_object() && !options->is_null()) return;
  expected.calls[id->get<std::string>()].push_back(std::move(message));
}

void checkAnswers(const Expectations& expected, const Answers& answers) {
  if (answers.protocolErrors < expected.notJson)
    fault("a text that is no JSON got no protocolError");
  for (const auto& [id, calls] : expected.calls) {
    auto finals = answers.finals.find(id);
    int count = finals == answers.finals.end() ? 0 : finals->second;
    if (count != static_cast<int>(calls.size())) {
      fault("not exactly one final message per call for callbackId " + json(id).dump());
    }
    const json& result = answers.lastResult.at(id);
    const json& call = calls.back();
    if (result.at("pluginId") != call.at("pluginId") ||
        result.at("methodName") != call.at("methodName")) {
      fault("the result names another call");
    }
  }
}

// One bridge for the whole run, on a stdio channel over two pipes: a 4 MiB read block per channel
// would cost more than the line itself. Each input is followed by a sentinel call; once its
// result is out, every answer to the input is (lines are handled in order, and the plug-ins settle
// before they return).
class BridgeLineHarness {
 public:
  BridgeLineHarness() {
    char pattern[] = "/tmp/mev-fuzz-bridge-XXXXXX";
    if (!mkdtemp(pattern)) fault("mkdtemp failed");
    container_ = pattern;
    auto manager = std::make_shared<mev::platform::PosixFileManager>(container_);
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) fault("pipe2 failed");
    inputRead_ = input[0];
    inputWrite_ = input[1];
    outputRead_ = output[0];
    outputWrite_ = output[1];
    reader_ = std::thread([this] { readOutput(); });
    channel_ = std::make_shared<StdioMessageChannel>(
        input[0], output[1], [this] { onClosed(); }, StdioMessageChannel::defaultMaxMessageBytes,
        readingPool_);
    bridge_ = std::make_shared<BridgeRuntime>(manager, registrations());
    bridge_->attach(channel_);
    if (nextMessage(std::chrono::seconds(20)).value("type", "") != "ready") {
      fault("no ready line first");
    }
  }

  // At the end of input every call has had its final message, so the channel closes.
  ~BridgeLineHarness() {
    ::close(inputWrite_);
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return closed_; })) {
        fault("the channel did not close at the end of input");
      }
    }
    bridge_.reset();
    channel_.reset();
    ::close(inputRead_);
    ::close(outputWrite_);
    reader_.join();
    std::error_code ignored;
    std::filesystem::remove_all(container_, ignored);
  }

  void run(std::string_view input) {
    std::string sentinel = "sentinel " + std::to_string(++runs_);
    std::string text(input);
    text += "\n{\"type\":\"call\",\"callbackId\":\"\\u0001" + sentinel +
            "\",\"pluginId\":\"Fuzz\",\"methodName\":\"echo\"}\n";
    writeAll(text);
    std::vector<json> messages;
    for (;;) {
      json message = nextMessage(std::chrono::seconds(20));
      if (message.value("callbackId", "") == "\u0001" + sentinel) break;
      messages.push_back(std::move(message));
    }
    // The lines as the channel cuts them: at each line feed, a "\r" before it dropped.
    Expectations expected;
    std::size_t at = 0;
    while (at <= input.size()) {
      std::size_t end = input.find('\n', at);
      if (end == std::string_view::npos) end = input.size();
      std::string_view line = input.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      expectLine(line, expected);
      at = end + 1;
    }
    checkAnswers(expected, answersIn(messages));
  }

 private:
  static std::vector<PluginRegistration> registrations() {
    auto make = [](std::shared_ptr<mev::Bridge> bridge, std::string id, std::string name,
                   std::shared_ptr<const mev::platform::FileManager>) {
      return std::make_shared<FuzzPlugin>(std::move(bridge), std::move(id), std::move(name));
    };
    return {{"FuzzPlugin", "Fuzz", make}, {"OtherPlugin", "Other", make}};
  }

  void writeAll(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(inputWrite_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fault("cannot write the input");
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void readOutput() {
    std::string pending;
    char block[65536];
    for (;;) {
      ssize_t n = ::read(outputRead_, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(block, static_cast<std::size_t>(n));
      std::size_t feed;
      while ((feed = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, feed));
        pending.erase(0, feed + 1);
        changed_.notify_all();
      }
    }
    if (!pending.empty()) fault("output ends inside a line");
  }

  json nextMessage(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !lines_.empty(); })) {
      fault("no answer to the input");
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return parsedMessage(line);
  }

  void onClosed() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  std::string container_;
  int inputRead_ = -1;
  int inputWrite_ = -1;
  int outputRead_ = -1;
  int outputWrite_ = -1;
  std::uint64_t runs_ = 0;
  std::thread reader_;
  // The channel reads on this pool, which outlives it: the channel's last holder may be the
  // reading job's own end of input.
  std::shared_ptr<mev::platform::exec::ThreadPool> readingPool_ =
      std::make_shared<mev::platform::exec::ThreadPool>(1);
  std::shared_ptr<StdioMessageChannel> channel_;
  std::shared_ptr<BridgeRuntime> bridge_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static BridgeLineHarness harness;
  harness.run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
