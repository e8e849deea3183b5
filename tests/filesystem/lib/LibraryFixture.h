#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "TempContainer.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {

inline constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
/// The two kinds of content: bytes (base64 text at the bridge) and UTF-8 text.
inline const auto bytes = MEVFILEEncoding::byteBuffer();
inline const auto utf8 = MEVFILEEncoding::string(MEVFILEStringEncoding::utf8);
inline const platform::AnyError missingParent = MEVFILEFileManagerError::missingParentFolder();

/// A service over a fresh temp container, with helpers that name items below the container.
class LibraryFixture : public ::testing::Test {
 protected:
  TempContainer container;
  MEVFILEManager manager{container.fileManager()};

  /// The file URL of `relative` below the container ("Documents/a.txt").
  platform::URL url(const std::string& relative) const {
    return platform::URL::fileURL(container.at(relative));
  }
  /// The URL of `relative` inside the document directory, as path resolution gives it.
  platform::URL documentURL(const std::string& relative) const {
    auto resolved =
        manager.getFileURL(relative, MEVFILESearchPath::directory(MEVFILEDirectoryType::document));
    EXPECT_TRUE(resolved.has_value()) << relative;
    return resolved ? *resolved : url("Documents/" + relative);
  }
  static std::string bytesText(const platform::Data& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
  /// Open file descriptors of this process.
  static std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
      ++count;
    }
    return count;
  }
  static platform::Data bytesOf(const std::string& text) {
    return platform::Data(text.begin(), text.end());
  }
};

}  // namespace mev::testing
