#pragma once

#include <memory>
#include <string>

#include "mev/platform/foundation/FileManager.h"

namespace mev::testing {

/// A sandbox container in a fresh temporary directory, with Documents, Library, Library/Caches
/// and tmp created; removed with everything in it when the fixture is destroyed.
class TempContainer {
 public:
  TempContainer();
  ~TempContainer();
  TempContainer(const TempContainer&) = delete;
  TempContainer& operator=(const TempContainer&) = delete;

  /// Absolute path of the container, no trailing "/".
  const std::string& path() const { return path_; }
  /// `path()` + "/" + relative.
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }
  /// A file manager over this container.
  const std::shared_ptr<platform::FileManager>& fileManager() const { return fileManager_; }

  /// Test helpers working below the container only.
  void writeFile(const std::string& relative, const std::string& content) const;
  std::string readFile(const std::string& relative) const;
  void makeDirectory(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string path_;
  std::shared_ptr<platform::FileManager> fileManager_;
};

}  // namespace mev::testing
