// The folders an extraction keeps open: each reached from its parent's descriptor and made when
// missing, still the right folder after more were used than stay open, never one behind a link.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TempContainer.h"
#include "mev/FilesystemPlugin/ArchiveFolders.h"
#include "mev/platform/foundation/ContainmentError.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {
namespace {

namespace fs = std::filesystem;

class ArchiveFoldersTest : public ::testing::Test {
 protected:
  platform::ItemTree documents() const {
    auto tree =
        container.fileManager()->openItemTree(platform::URL::fileURL(container.at("Documents")));
    EXPECT_TRUE(tree);
    return *tree;
  }

  TempContainer container;
};

TEST_F(ArchiveFoldersTest, MakesMissingFoldersAndFindsEachAgainPastThoseKeptOpen) {
  const platform::ItemTree tree = documents();
  ArchiveFolders folders(tree);
  const std::size_t count = 2 * ArchiveFolders::kept;
  // In turn, so that every folder was closed before it is asked for again.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string place = "top/f" + std::to_string(i) + "/in";
      auto folder = folders.open(place);
      ASSERT_TRUE(folder) << place << ": " << folder.error().localizedDescription();
      ASSERT_TRUE((*folder)->createFile("r" + std::to_string(round), 0644)) << place;
    }
  }
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(container.at("Documents"))) {
    if (entry.is_regular_file()) ++files;
  }
  EXPECT_EQ(files, 2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string in = "Documents/top/f" + std::to_string(i) + "/in/";
    EXPECT_TRUE(container.exists(in + "r0") && container.exists(in + "r1")) << in;
  }
}

TEST_F(ArchiveFoldersTest, AFolderBehindALinkIsRefusedAndNothingIsMadeThere) {
  container.makeDirectory("outside");
  container.makeDirectory("Documents/real");
  ASSERT_EQ(::symlink(container.at("outside").c_str(), container.at("Documents/link").c_str()), 0);
  ASSERT_EQ(::symlink(container.at("outside").c_str(), container.at("Documents/real/l").c_str()),
            0);
  const platform::ItemTree tree = documents();
  ArchiveFolders folders(tree);
  ASSERT_TRUE(folders.open("real"));  // open, so that "real/l" is reached from it
  for (const std::string place : {"link", "link/sub", "real/l", "real/l/sub"}) {
    auto folder = folders.open(place);
    ASSERT_FALSE(folder) << place;
    EXPECT_TRUE(folder.error().is<platform::ContainmentError>()) << place;
  }
  EXPECT_TRUE(fs::is_empty(container.at("outside")));
}

}  // namespace
}  // namespace mev::testing
