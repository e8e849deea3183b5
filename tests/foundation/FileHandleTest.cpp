/*
 * Exercises FileHandle directly on files in a temporary container: reading in steps, seeking,
 * reusing a buffer, writing and closing. The handle's position links the calls, as a read or write
 * starts where the last one or a seek left off. Results tell three cases apart: an error, the end
 * of the file and actual bytes.
 */
#include "mev/platform/foundation/FileHandle.h"

#include <gtest/gtest.h>

#include <string>

#include "TempContainer.h"

namespace mev::platform {
namespace {

std::string textOf(const Data& data) {
  return std::string(data.begin(), data.end());
}

// GoogleTest builds a new fixture for each test, so a test may change ten.txt without affecting
// the others.
class FileHandleTest : public ::testing::Test {
 protected:
  FileHandleTest() { container.writeFile("Documents/ten.txt", "0123456789"); }

  URL url(const std::string& relative) const { return URL::fileURL(container.at(relative)); }

  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. A failed open is recorded and gives null.
  std::unique_ptr<FileHandle> reader(const std::string& relative) const {
    Result<std::unique_ptr<FileHandle>> handle = FileHandle::forReadingFrom(url(relative));
    EXPECT_TRUE(handle.has_value());
    return handle ? std::move(*handle) : nullptr;
  }

  testing::TempContainer container;
};

TEST_F(FileHandleTest, ReadGivesPartialCountsThenAbsentAtTheEnd) {
  std::unique_ptr<FileHandle> handle = reader("Documents/ten.txt");
  ASSERT_NE(handle, nullptr);
  struct Step {
    std::uint64_t count;
    std::optional<std::string> bytes;
  };
  // Ten bytes read by fours come as 4, 4 and 2. After that the value is absent, not empty, and it
  // stays so on further reads.
  const Step steps[] = {{4, "0123"}, {4, "4567"}, {4, "89"}, {4, std::nullopt}, {1, std::nullopt}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.bytes.value_or("<end>"));
    Result<std::optional<Data>> read = handle->read(step.count);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->has_value(), step.bytes.has_value());
    if (step.bytes) {
      EXPECT_EQ(textOf(**read), *step.bytes);
    }
  }
}

TEST_F(FileHandleTest, SeekThenRead) {
  std::unique_ptr<FileHandle> handle = reader("Documents/ten.txt");
  ASSERT_TRUE(handle->seek(2).has_value());
  EXPECT_EQ(textOf(handle->read(5)->value()), "23456");
  EXPECT_EQ(textOf(*handle->readToEnd()), "789");
  // At the end readToEnd gives empty data, where read gives an absent value.
  EXPECT_EQ(handle->readToEnd(), Data{});

  // Seeking past the end succeeds, and the read there finds nothing. An offset of 2^63 is refused,
  // since it does not fit a signed 64-bit file offset.
  ASSERT_TRUE(handle->seek(100).has_value());
  EXPECT_FALSE(handle->read(1)->has_value());
  EXPECT_FALSE(handle->seek(std::uint64_t{1} << 63).has_value());
}

TEST_F(FileHandleTest, HugeCountOnASmallFileReadsWhatThereIs) {
  std::unique_ptr<FileHandle> handle = reader("Documents/ten.txt");
  // A buffer of 2^62 bytes could not be allocated, so the count may serve only as an upper limit.
  Result<std::optional<Data>> read = handle->read(std::uint64_t{1} << 62);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(textOf(**read), "0123456789");
}

TEST_F(FileHandleTest, ReadIntoReusesTheBuffer) {
  // 12298 bytes: three full reads of 4096, one of 10, and then a read that returns false.
  std::string content(3 * 4096 + 10, 'x');
  container.writeFile("Documents/big", content);
  std::unique_ptr<FileHandle> handle = reader("Documents/big");
  Data buffer;
  ASSERT_TRUE(handle->readInto(buffer, 4096).value());
  // Taken after the first read has sized the buffer. An unchanged address in the loop shows that
  // later reads, the short one included, allocate nothing new.
  const std::uint8_t* storage = buffer.data();
  std::size_t total = buffer.size();
  while (true) {
    Result<bool> more = handle->readInto(buffer, 4096);
    ASSERT_TRUE(more.has_value());
    if (!*more) break;
    EXPECT_EQ(buffer.data(), storage);
    total += buffer.size();
  }
  // The read that reports the end also clears the buffer, so no bytes of the previous read remain
  // in it.
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(total, content.size());
}

// A directory can be opened for reading on POSIX systems; the failure comes with the first read.
// Its message still says "opened".
TEST_F(FileHandleTest, ReadingADirectoryOpensButReadsFail) {
  std::unique_ptr<FileHandle> handle = reader("Documents");
  ASSERT_NE(handle, nullptr);
  Result<std::optional<Data>> read = handle->read(4);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().localizedDescription(),
            "The file 'Documents' couldn't be opened: Is a directory");
  Data buffer;
  EXPECT_FALSE(handle->readInto(buffer, 4).has_value());
  EXPECT_FALSE(handle->readToEnd().has_value());
}

// Opening for writing does not create the file, so both directions fail alike and nothing is left
// behind.
TEST_F(FileHandleTest, OpeningAMissingFileFailsWithCode4) {
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing);
    Result<std::unique_ptr<FileHandle>> handle =
        writing ? FileHandle::forWritingTo(url("Documents/none.txt"))
                : FileHandle::forReadingFrom(url("Documents/none.txt"));
    ASSERT_FALSE(handle.has_value());
    EXPECT_EQ(handle.error().code(), 4);
    EXPECT_EQ(handle.error().localizedDescription(),
              "The file 'none.txt' couldn't be opened: No such file or directory");
  }
  EXPECT_FALSE(container.exists("Documents/none.txt"));
}

TEST_F(FileHandleTest, WriteAtTheEndAppends) {
  Result<std::unique_ptr<FileHandle>> handle = FileHandle::forWritingTo(url("Documents/ten.txt"));
  ASSERT_TRUE(handle.has_value());
  // Opening for writing has not truncated the file.
  EXPECT_EQ(container.readFile("Documents/ten.txt"), "0123456789");
  EXPECT_EQ((*handle)->seekToEnd(), 10u);
  Data more = {'a', 'b'};
  ASSERT_TRUE((*handle)->write(Bytes(more)).has_value());
  // An empty write succeeds and adds nothing.
  ASSERT_TRUE((*handle)->write(Bytes()).has_value());
  ASSERT_TRUE((*handle)->close().has_value());
  EXPECT_EQ(container.readFile("Documents/ten.txt"), "0123456789ab");

  // A new handle starts at position 0 and overwrites in place: "ab" replaces "01" and the length
  // stays at 12.
  Result<std::unique_ptr<FileHandle>> again = FileHandle::forWritingTo(url("Documents/ten.txt"));
  ASSERT_TRUE((*again)->write(Bytes(more)).has_value());
  EXPECT_EQ(container.readFile("Documents/ten.txt"), "ab23456789ab");
}

TEST_F(FileHandleTest, CloseIsIdempotentAndEndsTheHandle) {
  std::unique_ptr<FileHandle> handle = reader("Documents/ten.txt");
  EXPECT_TRUE(handle->isOpen());
  EXPECT_TRUE(handle->close().has_value());
  EXPECT_FALSE(handle->isOpen());
  // A second close is a success, while reading or seeking after it returns an error.
  EXPECT_TRUE(handle->close().has_value());
  EXPECT_FALSE(handle->read(1).has_value());
  EXPECT_FALSE(handle->seekToEnd().has_value());
}

}  // namespace
}  // namespace mev::platform
