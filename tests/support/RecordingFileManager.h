#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mev/platform/foundation/PosixFileManager.h"

namespace mev::testing {

/// The file manager of a container, recording every call that creates, opens or removes a file
/// (as "create NAME", "open NAME", "open unshared NAME", "handle NAME", "remove NAME"). Handed to
/// the code under test, it shows which files that code had the file manager open for it.
class RecordingFileManager final : public platform::PosixFileManager {
 public:
  using PosixFileManager::PosixFileManager;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() const {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  platform::Result<platform::OpenedFile> createTemporaryFile(
      std::string_view prefix, std::string_view suffix) const override {
    auto created = PosixFileManager::createTemporaryFile(prefix, suffix);
    record("create " + (created ? created->url.lastPathComponent() : "failed"));
    return created;
  }
  platform::Result<void> removeItem(const platform::URL& url) const override {
    record("remove " + url.lastPathComponent());
    return PosixFileManager::removeItem(url);
  }
  platform::Result<platform::FileDescriptor> openForReading(
      const platform::URL& url) const override {
    record("open " + url.lastPathComponent());
    return PosixFileManager::openForReading(url);
  }
  platform::Result<platform::OpenedFile> openUnsharedFile(const platform::URL& url) const override {
    record("open unshared " + url.lastPathComponent());
    return PosixFileManager::openUnsharedFile(url);
  }
  platform::Result<std::unique_ptr<platform::FileHandle>> fileHandleForReading(
      const platform::URL& url) const override {
    record("handle " + url.lastPathComponent());
    return PosixFileManager::fileHandleForReading(url);
  }
  platform::Result<std::unique_ptr<platform::FileHandle>> fileHandleForWriting(
      const platform::URL& url) const override {
    record("handle " + url.lastPathComponent());
    return PosixFileManager::fileHandleForWriting(url);
  }

 private:
  void record(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace mev::testing
