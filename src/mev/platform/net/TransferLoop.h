#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace mev::platform::net {

/// The one thread of a session that moves the bytes of all its transfers: a libcurl multi handle
/// driven by `curl_multi_poll`, woken by `curl_multi_wakeup` when a job is posted. Connections
/// are kept in the multi handle's cache, so the session's transfers reuse them.
///
///   TransferLoop loop;
///   loop.post([&] { loop.add(easy, [](int curlCode) { ... }); });   // the easy handle runs
///   loop.stop();   // posted jobs run, every handle still added is removed, the thread is joined
///
/// A handle's done handler runs on the loop thread once its transfer has ended (the handle is
/// already removed); a handle removed with `remove` gets no call. Nothing on the loop thread may
/// block: a transfer that waits for an answer pauses its handle (CURLPAUSE) and is resumed by a
/// posted job.
///
/// Thread rules: `post` and `stop` from any thread; `add`, `remove` and `resume` on the loop
/// thread only (inside posted jobs and libcurl callbacks).
class TransferLoop {
 public:
  /// The result code of a libcurl transfer (CURLcode as int).
  using DoneHandler = std::function<void(int curlCode)>;

  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  /// Runs `job` on the loop thread, after the jobs posted before it. Jobs posted once the loop
  /// has stopped are dropped.
  void post(std::function<void()> job);
  /// Runs the jobs posted so far, removes every handle still added (their done handlers are
  /// dropped uncalled) and joins the thread. Called from the loop thread itself, it only asks the
  /// loop to stop: the thread ends after that job, and a later call from another thread (or the
  /// destruction) joins it. Destroy the loop from a thread that is not its own.
  void stop();
  bool isCurrent() const { return std::this_thread::get_id() == threadId_; }
  /// From then on, `stop` ends every handle still added by calling its done handler with
  /// `curlCode` instead of dropping it, so that each transfer is settled once.
  void settleOnStop(int curlCode);

  /// Adds a configured easy handle (CURL*); false when libcurl refuses it.
  bool add(void* easy, DoneHandler onDone);
  /// Takes an easy handle out before its end; its done handler is dropped uncalled.
  void remove(void* easy);
  /// Lets a paused easy handle go on (CURLPAUSE_CONT).
  void resume(void* easy);

 private:
  // Shared with the thread, which runs until it is joined.
  struct State {
    void* multi = nullptr;
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    int settleCode = -1;  // below 0: handles still added at the end are dropped uncalled
    std::map<void*, DoneHandler> handles;  // loop thread only
    ~State();
    void run();
    void runJobs();
    void collectDone();
    void remove(void* easy);
    void settle(int curlCode);
  };

  std::shared_ptr<State> state_;
  std::atomic<bool> stopped_{false};
  std::mutex joinMutex_;  // one thread joins
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace mev::platform::net
