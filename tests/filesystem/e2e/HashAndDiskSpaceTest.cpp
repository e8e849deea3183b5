// "hash" and "diskSpace" through the real mev-app --stdio.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HandleHost.h"
#include "SanitizedBuild.h"
#include "TempContainer.h"
#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {
namespace {

using nlohmann::json;

/// The first word of `sha256sum FILE`: the reference the plug-in's digests are held against.
std::string sha256sumOf(const std::string& path) {
  // Single quotes keep spaces in the path from splitting it, so the path must hold no single quote
  // of its own. The "--" ends the options, so a path that starts with a dash is still taken as a
  // file.
  std::string command = "sha256sum -- '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty string equals no digest, so a shell that can't be started shows up as a mismatch in
  // the caller.
  if (pipe == nullptr) return {};
  char digest[65] = {};
  // A SHA-256 digest is 64 hex characters, so reading stops just before the blanks and the file
  // name. If the command prints less, the string is shorter and the comparison fails.
  std::size_t read = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, read);
}

/// A sparse file of `size` bytes below the container, with a few bytes written here and there
/// (the first, around 4 GiB and the last) so that a digest that drops or repeats a block, or
/// wraps its count at 32 bits, is wrong.
void makeSparseFile(const std::string& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A fatal assertion returns from this function alone, and gtest allows it only where the return
  // type is void. The caller goes on after a failure here.
  ASSERT_GE(fd, 0);
  // Sets the length without writing data. The gaps read back as zeros and need no disk blocks
  // where the file system supports holes.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  const std::uint64_t fourGiB = std::uint64_t{4} << 30;
  // For 5 GiB + 3 bytes the offsets are 0, 4294967295, 4294967303 and 5368709122, which get the
  // letters A, V, D and K.
  for (std::uint64_t at : {std::uint64_t{0}, fourGiB - 1, fourGiB + 7, size - 1}) {
    // In the 96 MiB file both offsets near 4 GiB lie past the end. Writing there would make the
    // file longer than `size`, so just the first and last bytes are set.
    if (at >= size) continue;
    char byte = static_cast<char>('A' + at % 26);
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
  }
  ::close(fd);
}

// Each test gets a fresh container and its own host. `host` is built from `container`, so
// `container` must be declared first; it is then also destroyed last.
class HashAndDiskSpace : public ::testing::Test {
 protected:
  // `extra` is taken by value, so the caller's object is untouched. The path and directory set
  // here replace entries of the same name.
  json hash(const std::string& path, json extra = json::object()) {
    extra["path"] = path;
    extra["directory"] = "DOCUMENTS";
    return host.call("hash", extra);
  }
  // Compares the whole "data" object, so an additional or missing field fails as well as a wrong
  // digest or size. A missing "success" counts as failure.
  static void expectDigest(const json& result, const std::string& hex, std::uint64_t size) {
    ASSERT_TRUE(result.value("success", false)) << result.dump();
    EXPECT_EQ(result["data"], (json{{"hash", hex}, {"size", size}}));
  }

  TempContainer container;
  HandleHost host{container};
};

TEST_F(HashAndDiskSpace, EveryAlgorithmAndTheEmptyFile) {
  container.writeFile("Documents/abc.txt", "abc");
  container.writeFile("Documents/empty.txt", "");
  struct Case {
    const char* algorithm;  // null: the default
    const char* path;
    const char* hex;
    std::uint64_t size;
  };
  // Fixed digests make this test independent of the sha256sum program. The first row names no
  // algorithm and expects the SHA-256 of no bytes, which pins both the default and the empty file.
  const std::vector<Case> cases{
      {nullptr, "empty.txt", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0},
      {"sha256", "abc.txt", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3},
      {"sha1", "abc.txt", "a9993e364706816aba3e25717850c26c9cd0d89d", 3},
      {"md5", "abc.txt", "900150983cd24fb0d6963f7d28e17f72", 3},
      {"sha512", "abc.txt",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
       "feebbd454d4423643ce80e2a9ac94fa54ca49f",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm ? c.algorithm : "default");
    json extra = json::object();
    // A null algorithm leaves the key out altogether, which is different from sending an empty or
    // null value.
    if (c.algorithm) extra["algorithm"] = c.algorithm;
    expectDigest(hash(c.path, extra), c.hex, c.size);
  }
}

TEST_F(HashAndDiskSpace, FailuresGiveTheCodesOfReadFile) {
  container.makeDirectory("Documents/dir");
  container.writeFile("Documents/a.txt", "a");
  // The message names the missing file by its file URL, so the expected text is built from the
  // container's path at run time.
  const std::string missing =
      platform::URL::fileURL(container.at("Documents/none.txt")).absoluteString();
  struct Case {
    const char* name;
    // The options are complete objects sent straight to the host, because the fixture's `hash`
    // always adds a path and could not express the "no path" row.
    json options;
    int code;
    std::string message;
  };
  // "SHA256" in capitals is refused although "sha256" is accepted: algorithm names are
  // case-sensitive. A directory passes the existence check and fails on opening, hence 13 and not
  // 8.
  const std::vector<Case> cases{
      {"unknown algorithm",
       {{"path", "a.txt"}, {"directory", "DOCUMENTS"}, {"algorithm", "SHA256"}},
       5,
       "The 'hash' input parameters aren't valid."},
      {"no path", {{"directory", "DOCUMENTS"}}, 5, "The 'hash' input parameters aren't valid."},
      {"missing file",
       {{"path", "none.txt"}, {"directory", "DOCUMENTS"}},
       8,
       "'hash' failed because file at '" + missing + "' does not exist."},
      {"a directory",
       {{"path", "dir"}, {"directory", "DOCUMENTS"}},
       13,
       "'hash' failed with: The file 'dir' couldn't be opened: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = host.call("hash", c.options);
    // The default of true makes a reply without "success" fail here instead of passing as an error
    // reply.
    EXPECT_FALSE(result.value("success", true));
    EXPECT_EQ(result["error"].value("code", ""), fileCode(c.code));
    EXPECT_EQ(result["error"].value("message", ""), c.message);
  }
}

TEST_F(HashAndDiskSpace, AFileWrittenThroughAHandleHashesAsSha256sumAfterClose) {
  std::string bytes;
  // The low byte of i * 131 repeats every 256 bytes; mixing in i >> 9 alters the pattern from one
  // 512-byte stretch to the next. The length is 3,145,733 bytes.
  for (int i = 0; i < (3 << 20) + 5; ++i) bytes.push_back(static_cast<char>((i * 131) ^ (i >> 9)));
  const std::string h =
      handleOf(host.call("open", {{"path", "w.bin"}, {"directory", "DOCUMENTS"}, {"mode", "w"}}));
  // The 1 MiB step gives three full pieces and a last one of 5 bytes, so a short final write is
  // covered too.
  for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
    std::string piece = bytes.substr(at, 1 << 20);
    auto written = host.call(
        "write",
        {{"handle", h},
         {"data", platform::base64Encode(platform::Bytes(
                      reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()))}});
    ASSERT_TRUE(written.value("success", false)) << written.dump();
  }
  ASSERT_TRUE(host.call("close", {{"handle", h}}).value("success", false));
  // The plug-in and sha256sum read the same file, so equal digests alone would not reveal lost
  // writes. The size taken from `bytes` does reveal a file that came out too short or too long.
  expectDigest(hash("w.bin"), sha256sumOf(container.at("Documents/w.bin")), bytes.size());
}

TEST_F(HashAndDiskSpace, ASparseFileAbove4GiBHashesAsSha256sum) {
  // Under the sanitizers a smaller file: the point there is the threads, not the 64-bit count.
  const std::uint64_t size =
      sanitizedBuild ? (std::uint64_t{96} << 20) : (std::uint64_t{5} << 30) + 3;
  const std::string path = container.at("Documents/sparse.bin");
  makeSparseFile(path, size);
  // The reference is computed on another thread while the host hashes. Both just read the file, so
  // they can overlap, and get() below waits for the reference to finish.
  auto reference = std::async(std::launch::async, [&] { return sha256sumOf(path); });
  auto result = host.call("hash", {{"path", "sparse.bin"}, {"directory", "DOCUMENTS"}},
                          std::chrono::minutes(5));
  expectDigest(result, reference.get(), size);
}

TEST_F(HashAndDiskSpace, DiskSpaceOfTheContainerAndOfADirectory) {
  // Only the capacity is compared exactly with this snapshot, since other processes can change the
  // free space between the two measurements.
  const auto space = std::filesystem::space(container.path());
  // Empty options ask about the container itself; the second round asks about a named directory,
  // which must report the same total.
  for (const json& options : {json::object(), json{{"directory", "CACHE"}}}) {
    SCOPED_TRACE(options.dump());
    auto result = host.call("diskSpace", options);
    ASSERT_TRUE(result.value("success", false)) << result.dump();
    const json& data = result["data"];
    EXPECT_EQ(data["total"].get<std::uint64_t>(), space.capacity);
    // Available space can be smaller than free space because a file system may reserve blocks for
    // privileged users, so the order is available, free, total.
    EXPECT_LE(data["available"].get<std::uint64_t>(), data["free"].get<std::uint64_t>());
    EXPECT_LE(data["free"].get<std::uint64_t>(), data["total"].get<std::uint64_t>());
    EXPECT_GT(data["available"].get<std::uint64_t>(), 0u);
  }
  // This directory doesn't exist in a fresh container, and a query must report that with the
  // missing-file code.
  auto missing = host.call("diskSpace", {{"directory", "LIBRARY_NO_CLOUD"}});
  EXPECT_EQ(missing["error"].value("code", ""), fileCode(8)) << missing.dump();
}

}  // namespace
}  // namespace mev::testing
