#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TempContainer.h"
#include "mev/foundation/FileManager.h"
#include "mev/foundation/URL.h"

namespace mev::testing {

/// A temp container that is the process-wide file manager's for the test, so that temporary
/// download and body files land inside it.
class ContainerFixture : public ::testing::Test {
 protected:
  ContainerFixture() : previous_(platform::FileManager::defaultManager()) {
    platform::FileManager::setDefaultManager(container.fileManager());
  }
  ~ContainerFixture() override { platform::FileManager::setDefaultManager(previous_); }

  /// The file URL of a path below the container.
  platform::URL fileURL(const std::string& relative) const {
    return platform::URL::fileURL(container.at(relative));
  }
  /// The names of the files left in the container's temporary directory.
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names;
    auto children =
        container.fileManager()->contentsOfDirectory(container.fileManager()->temporaryDirectory());
    if (children) {
      for (const auto& url : *children) names.push_back(url.lastPathComponent());
    }
    return names;
  }

  TempContainer container;

 private:
  std::shared_ptr<platform::FileManager> previous_;
};

}  // namespace mev::testing
