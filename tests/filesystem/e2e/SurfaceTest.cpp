/*
 * Checks what the app announces about the Filesystem plug-in and the calls that answer without
 * touching file contents. The ready line fixes method names, their kinds and their order; getUri
 * and the permission calls are then checked for exact replies.
 */
#include <gtest/gtest.h>

#include "AppFixture.h"

namespace mev::testing {
namespace {

using Surface = AppFixture;

TEST_F(Surface, ReadyLineListsTheFilesystemMethodsInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected{
      {"readFile", "promise"},
      {"readFileInChunks", "callback"},
      {"writeFile", "promise"},
      {"appendFile", "promise"},
      {"deleteFile", "promise"},
      {"mkdir", "promise"},
      {"rmdir", "promise"},
      {"readdir", "promise"},
      {"getUri", "promise"},
      {"stat", "promise"},
      {"rename", "promise"},
      {"copy", "promise"},
      {"checkPermissions", "promise"},
      {"requestPermissions", "promise"}};
  const auto methods = app.readyMethods("Filesystem");
  ASSERT_TRUE(methods.has_value()) << "no Filesystem plug-in on the ready line";
  // A later entry ("downloadFile") may follow; the listed ones come first, in this order.
  ASSERT_GE(methods->size(), expected.size());
  // Compares just the leading entries. The size check above must come first, since it keeps the
  // end iterator within the list.
  EXPECT_EQ(std::vector(methods->begin(), methods->begin() + expected.size()), expected);
}

TEST_F(Surface, GetUriAndPermissions) {
  expectResolved(app.call("getUri", {{"path", "a b/c.txt"}, {"directory", "DOCUMENTS"}}),
                 JsObject{{"uri", urlOf("Documents/a b/c.txt")}});
  // getUri merely resolves a path; it must not create the folder it names.
  EXPECT_FALSE(container.exists("Documents/a b"));
  expectResolved(app.call("getUri", {{"path", "x"}, {"directory", "LIBRARY_NO_CLOUD"}}),
                 JsObject{{"uri", urlOf("Library/NoCloud/x/")}});
  // Without a directory, the path is taken as an absolute path.
  expectResolved(app.call("getUri", {{"path", container.at("raw.txt")}}),
                 JsObject{{"uri", urlOf("raw.txt")}});
  for (const char* method : {"checkPermissions", "requestPermissions"}) {
    SCOPED_TRACE(method);
    // Both methods are called without an options object and must give the same answer.
    expectResolved(app.callWithoutOptions(method), JsObject{{"publicStorage", "granted"}});
  }
}

}  // namespace
}  // namespace mev::testing
