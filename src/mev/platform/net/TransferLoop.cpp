#include "mev/platform/net/TransferLoop.h"

#include <curl/curl.h>

namespace mev::platform::net {
namespace {

// libcurl caps the wait at its own next timeout and a posted job ends it at once: this bounds
// only a wait with nothing to do, so that an idle loop costs no wake-ups to speak of.
constexpr int idleWaitMilliseconds = 60'000;

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLM* multiOf(void* multi) {
  return static_cast<CURLM*>(multi);
}

}  // namespace

TransferLoop::TransferLoop() : state_(std::make_shared<State>()) {
  initializeCurlOnce();
  state_->multi = curl_multi_init();
  thread_ = std::thread([state = state_] { state->run(); });
  threadId_ = thread_.get_id();
}

TransferLoop::~TransferLoop() {
  stop();
}

void TransferLoop::post(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    // Jobs already waiting have woken the loop, and the loop thread looks at its jobs before
    // each wait: one wake-up is enough for them all.
    wake = state_->jobs.empty() && !isCurrent();
    state_->jobs.push_back(std::move(job));
  }
  if (wake) curl_multi_wakeup(multiOf(state_->multi));
}

void TransferLoop::stop() {
  if (!stopped_.exchange(true)) {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    curl_multi_wakeup(multiOf(state_->multi));
  }
  // No thread can join itself: from a job of the loop, the thread ends once the job returns and
  // the owner's own stop (or the destruction) joins it.
  std::lock_guard lock(joinMutex_);
  if (!isCurrent() && thread_.joinable()) thread_.join();
}

void TransferLoop::settleOnStop(int curlCode) {
  std::lock_guard lock(state_->mutex);
  state_->settleCode = curlCode;
}

bool TransferLoop::add(void* easy, DoneHandler onDone) {
  if (curl_multi_add_handle(multiOf(state_->multi), static_cast<CURL*>(easy)) != CURLM_OK) {
    return false;
  }
  state_->handles.emplace(easy, std::move(onDone));
  return true;
}

void TransferLoop::remove(void* easy) {
  state_->remove(easy);
}

void TransferLoop::resume(void* easy) {
  if (state_->handles.contains(easy)) {
    curl_easy_pause(static_cast<CURL*>(easy), CURLPAUSE_CONT);
  }
}

// --- The thread --------------------------------------------------------------------------------

TransferLoop::State::~State() {
  curl_multi_cleanup(multiOf(multi));
}

void TransferLoop::State::run() {
  for (;;) {
    runJobs();
    {
      std::lock_guard lock(mutex);
      if (stopping && jobs.empty()) break;
    }
    int running = 0;
    curl_multi_perform(multiOf(multi), &running);
    collectDone();
    {
      std::lock_guard lock(mutex);
      if (!jobs.empty() || stopping) continue;
    }
    curl_multi_poll(multiOf(multi), nullptr, 0, idleWaitMilliseconds, nullptr);
  }
  int code = -1;
  {
    std::lock_guard lock(mutex);
    code = settleCode;
  }
  if (code >= 0) settle(code);
  while (!handles.empty()) remove(handles.begin()->first);
}

// A done handler may add a handle again (its next hop): each round ends what is there by then.
void TransferLoop::State::settle(int curlCode) {
  for (int round = 0; round < 4 && !handles.empty(); ++round) {
    auto ended = std::move(handles);
    handles.clear();
    for (auto& [easy, handler] : ended) {
      curl_multi_remove_handle(multiOf(multi), static_cast<CURL*>(easy));
      handler(curlCode);
    }
  }
}

void TransferLoop::State::runJobs() {
  std::deque<std::function<void()>> due;
  {
    std::lock_guard lock(mutex);
    due.swap(jobs);
  }
  for (auto& job : due) {
    job();
    job = nullptr;  // let what it captured go before the next job runs
  }
}

void TransferLoop::State::collectDone() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multiOf(multi), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* easy = message->easy_handle;
    int code = static_cast<int>(message->data.result);
    auto found = handles.find(easy);
    if (found == handles.end()) continue;
    auto handler = std::move(found->second);
    handles.erase(found);
    curl_multi_remove_handle(multiOf(multi), static_cast<CURL*>(easy));
    handler(code);
  }
}

void TransferLoop::State::remove(void* easy) {
  auto found = handles.find(easy);
  if (found == handles.end()) return;
  auto handler = std::move(found->second);
  handles.erase(found);
  curl_multi_remove_handle(multiOf(multi), static_cast<CURL*>(easy));
}

}  // namespace mev::platform::net
