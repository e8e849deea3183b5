#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace mev::platform::net {

/// The libcurl easy handles that ended their transfer, kept for the next ones: a handle made
/// anew costs an allocation of its state and of its receive buffer, and many small transfers in
/// a row spend a good part of their time there. A handle given back is detached from any share
/// and reset (`curl_easy_reset`) when taken, so it carries no option, header list or state of
/// its earlier transfer; the buffer and the structure are all that is kept.
///
///   void* easy = pool.take();   // a fresh handle when none is kept; null when libcurl fails
///   ...                         // one transfer, run to its end
///   pool.giveBack(easy);        // or curl_easy_cleanup when the pool is full
///
/// Thread rules: every member from any thread.
class EasyHandlePool {
 public:
  explicit EasyHandlePool(std::size_t capacity) : capacity_(capacity) {}
  ~EasyHandlePool();
  EasyHandlePool(const EasyHandlePool&) = delete;
  EasyHandlePool& operator=(const EasyHandlePool&) = delete;

  /// A handle with libcurl's defaults (a `CURL*`), or null when libcurl cannot make one.
  void* take();
  /// Keeps a handle whose transfer has ended (it is in no multi handle), or cleans it up.
  void giveBack(void* easy);

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::vector<void*> kept_;
};

}  // namespace mev::platform::net
