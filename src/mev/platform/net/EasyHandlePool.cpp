/*
 * Reuses libcurl easy handles through a mutex-guarded stack: take pops the newest or makes one,
 * giveBack pushes it again or frees it.
 */
#include "mev/platform/net/EasyHandlePool.h"

#include <curl/curl.h>

namespace mev::platform::net {

EasyHandlePool::~EasyHandlePool() {
  // Handles still out are not in the list; their holders must free them.
  for (void* easy : kept_) curl_easy_cleanup(static_cast<CURL*>(easy));
}

void* EasyHandlePool::take() {
  void* easy = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      easy = kept_.back();
      kept_.pop_back();
    }
  }
  // Popped handles belong to this caller alone, so libcurl runs outside the lock.
  if (!easy) return curl_easy_init();
  curl_easy_reset(static_cast<CURL*>(easy));
  return easy;
}

void EasyHandlePool::giveBack(void* easy) {
  if (!easy) return;
  CURL* handle = static_cast<CURL*>(easy);
  // A kept handle holds no share: the pool may outlive the engine's.
  curl_easy_setopt(handle, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
  {
    std::lock_guard lock(mutex_);
    if (kept_.size() < capacity_) {
      kept_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

}  // namespace mev::platform::net
