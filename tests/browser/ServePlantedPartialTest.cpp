// Kept bytes a page planted itself: a record and a sparse data file of terabytes, whose digest a
// resumed download with a checksum would read for hours. The page's end stops it, and the host
// then ends on SIGTERM as usual.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "HttpTestServer.h"
#include "ServeHost.h"
#include "ServePage.h"
#include "TempContainer.h"
#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/URL.h"

namespace mev {
namespace {

using nlohmann::json;

std::string sha256(const std::string& text) {
  platform::Digest digest(platform::Digest::Algorithm::sha256);
  digest.update(platform::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return digest.finishHex();
}

TEST(ServePlantedPartial, APageThatClosesStopsTheDigestOfItsKeptBytes) {
  testing::TempContainer container;
  testing::HttpTestServer server;
  constexpr std::uintmax_t huge = std::uintmax_t{1} << 42;  // 4 TiB
  const std::string tail = "tail!";
  testing::HttpTestServer::Response rest;
  rest.status = 206;
  rest.body = tail;
  // The range starts where the planted bytes end: bytes 4398046511104-4398046511108 of
  // 4398046511109, the five bytes of the tail.
  rest.header("Content-Range", "bytes " + std::to_string(huge) + "-" +
                                   std::to_string(huge + tail.size() - 1) + "/" +
                                   std::to_string(huge + tail.size()))
      .header("ETag", "\"v1\"");
  server.route("/huge", rest);

  const std::string target =
      platform::URL::fileURL(container.at("Documents/f.bin")).absoluteString();
  // The name comes from the first 32 hex digits of the destination URL's SHA-256. It has to match
  // the name the host uses for that destination, or the planted bytes would not be found.
  const std::string partial = "tmp/MEVPartial_" + sha256(target).substr(0, 32);
  // The validator repeats the ETag the server sends, so the kept bytes count as the same version
  // of the file.
  container.writeFile(partial + ".meta", "MEVPartial 1\nurl " + server.url("/huge") +
                                             "\ndestination " + target + "\nvalidator \"v1\"\n");
  container.writeFile(partial + ".data", "");
  // Growing an empty file leaves a hole that reads as zeros and takes almost no disk space.
  std::filesystem::resize_file(container.at(partial + ".data"), huge);

  testing::ServeHost host(container);
  testing::ServePage page(host);
  ASSERT_EQ(page.next()["type"], "ready");
  // Sent with write() because call() would block waiting for the download's answer.
  page.write(json{{"type", "call"},
                  {"callbackId", "1"},
                  {"pluginId", "FileTransfer"},
                  {"methodName", "downloadFile"},
                  {"options",
                   {{"url", server.url("/huge")},
                    {"path", target},
                    {"resume", true},
                    {"checksum", {{"algorithm", "sha256"}, {"value", std::string(64, 'a')}}}}}}
                 .dump());
  // The page may close only after the download has reached the server; closing earlier could end
  // the page before there is any work to stop.
  ASSERT_TRUE(server.waitForRequests(1));
  page.close();
  ASSERT_EQ(kill(host.process().pid(), SIGTERM), 0);
  // Exit code 0 means the host shut down in order, without first reading through the 4 TiB.
  EXPECT_EQ(host.process().waitForExit(), 0) << host.process().stderrText();
  EXPECT_FALSE(container.exists("Documents/f.bin"));
}

}  // namespace
}  // namespace mev
