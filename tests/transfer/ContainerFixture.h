#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TempContainer.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {

/// A temp container whose file manager the test hands to what it makes, so that temporary
/// download and body files land inside it.
class ContainerFixture : public ::testing::Test {
 protected:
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
};

}  // namespace mev::testing
