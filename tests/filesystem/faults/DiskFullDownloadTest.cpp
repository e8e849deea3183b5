/*
 * Downloads a file too large for the small disk and checks that the old file survives. Four cases
 * combine two download calls with two places where space runs out: the temporary file or the move
 * into Documents. The test mounts what its case needs, serves the body from a local server, then
 * checks the answer, the disk and the host's own view.
 */
#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "DiskFullFixture.h"
#include "HttpTestServer.h"

namespace mev::testing {
namespace {

using ::testing::IsEmpty;

/// One way a download onto Documents/old.bin runs out of space.
struct DownloadCase {
  const char* name;
  /// The legacy "downloadFile" of the Filesystem plug-in, else FileTransfer's.
  bool legacy;
  /// tmp/ is a small disk too: the transport's own write fails, not the move into place.
  bool temporaryFull;
  std::string code;
  std::string message;

  friend void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }
};

class DiskFullDownload : public DiskFullFixture,
                         public ::testing::WithParamInterface<DownloadCase> {
 protected:
  // Both calls aim at the same file, but one names it by path and directory and the other by a
  // file URL.
  CallAnswer download(const std::string& url) {
    if (GetParam().legacy) {
      return host().callFilesystem("downloadFile",
                                   {{"url", url}, {"path", "old.bin"}, {"directory", "DOCUMENTS"}});
    }
    return host().call("FileTransfer", "downloadFile",
                       {{"url", url}, {"path", fileURL(container.at("Documents/old.bin"))}});
  }

  HttpTestServer server;
};

TEST_P(DiskFullDownload, IsRejectedAndKeepsTheOldFile) {
  // Has to come before the first call to host(), which starts the process; mounting after that is
  // refused.
  if (GetParam().temporaryFull) mountSmallDisk("tmp");
  // A skip inside the mounting helper returns from the helper only, so the test must leave by
  // itself.
  if (IsSkipped()) return;
  server.route("/big.bin", HttpTestServer::Response::text(200, pattern(tooLarge, 'd'),
                                                          "application/octet-stream"));
  CallAnswer answer = download(server.url("/big.bin"));
  expectRejected(answer, GetParam().code, GetParam().message);
  // Compared inside EXPECT_TRUE so that a failure does not print 64 KiB of random bytes.
  EXPECT_TRUE(container.readFile("Documents/old.bin") == oldContent);
  EXPECT_THAT(leftovers(), IsEmpty());
  expectHostReads(oldContent);
}

const std::string transferFailed = "The operation failed with an error.";

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFullDownload,
    ::testing::Values(
        DownloadCase{"TransferMoveIntoPlace", false, false, "ZT-PLUG-FLTR-0011", transferFailed},
        DownloadCase{"TransferTemporaryFile", false, true, "ZT-PLUG-FLTR-0011", transferFailed},
        DownloadCase{"LegacyMoveIntoPlace", true, false, "DOWNLOAD",
                     "Unable to download file: The file 'old.bin' couldn't be copied: No space "
                     "left on device"},
        DownloadCase{"LegacyTemporaryFile", true, true, "DOWNLOAD", "cannot write file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mev::testing
