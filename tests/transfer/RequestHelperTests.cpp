/*
 * Tests the steps that turn a caller's options and URLs into a request, before anything is sent.
 * Inputs are validated, setupRequest places parameters and headers, and configureRequestForUpload
 * then adds the body source, type and length. The URL and text tests pass a null file manager,
 * while the upload and directory tests work on real files in a container. Expected bodies are
 * written out byte by byte, because the format on the wire is what must not change.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ContainerFixture.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRFileHelper.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRInputsValidator.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRURLRequestHelper.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"

namespace mev {
namespace {

using platform::URL;
using platform::net::URLRequest;
using E = MEVFLTRException;

URL url(const std::string& text) {
  auto parsed = URL::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(URL::fileURL("/"));
}

MEVFLTRHttpOptions options(std::string method, MEVFLTRHttpOptions::Params params = {},
                           MEVFLTRHttpOptions::Headers headers = {}, bool encode = true) {
  return MEVFLTRHttpOptions(std::move(method), std::move(params), std::move(headers), 60, false,
                            encode);
}

// The marker keeps "no body at all" apart from an empty body, which would give an empty string.
std::string text(const std::optional<platform::Data>& data) {
  return data ? std::string(data->begin(), data->end()) : "<absent>";
}

/// The case index of the exception a result failed with; -1 when it did not fail with one.
template <class T>
int failureCase(const platform::Result<T>& result) {
  if (result) return -1;
  // The template keyword is needed because the type of the error depends on T; without it the "<"
  // would be read as a comparison.
  const auto* exception = result.error().template as<E>();
  return exception ? static_cast<int>(exception->value().index()) : -1;
}

TEST(MEVFLTRFileHelperTest, RemoveDuplicateSlashes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"file:///a/b", "file:///a/b"},
      {"file:///a//b", "file:///a/b"},
      {"file:////a", "file:///a"},
      {"file:///var/x//y///z", "file:///var/x/y/z"},
      {"file:///a/b/", "file:///a/b/"},
      {"file:///a//", "file:///a/"},
      {"http://h//p///q", "http://h/p/q"},
      // A later ":///" is restored too, and so is every other "://".
      {"file:///a/b:///c", "file:///a/b:///c"},
      {"file:///a:/b//c", "file:///a:/b/c"},
  };
  MEVFLTRFileHelper helper(nullptr);  // works on URL text only
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(helper.removeDuplicateSlashes(url(c.input)).absoluteString(), c.expected);
  }
}

TEST(MEVFLTRFileHelperTest, RemoveDuplicateSlashesMatchesTheRegexOnRunsOfSlashes) {
  // ECMAScript has no look-behind; a colon-free alphabet makes "(?<!:)" always true, so there the
  // hand-written replacement must agree with "/{2,}(?!/)" exactly.
  const std::regex runs("/{2,}(?!/)");
  MEVFLTRFileHelper helper(nullptr);
  for (const std::string path : {"/a//b", "/a///b////c", "//x", "/a/b//", "/a/b"}) {
    SCOPED_TRACE(path);
    std::string expected = "file://" + std::regex_replace(path, runs, "/");
    EXPECT_EQ(helper.removeDuplicateSlashes(url("file://" + path)).absoluteString(), expected);
  }
}

TEST(MEVFLTRInputsValidatorTest, ChecksInOrder) {
  struct Case {
    const char* name;
    std::string server;
    std::string file;
    int failure;  // case index of MEVFLTRException, -1 for success
  };
  // The server is checked before the file: first that it decodes to something other than blanks
  // (1), then scheme and host (2), and only then that the file is a file URL (0). The last row
  // breaks both rules and must report 2. Text that is not UTF-8 once decoded counts as empty, and
  // the scheme is compared without regard to case.
  const Case cases[] = {
      {"http", "http://h/p", "file:///a", -1},
      {"scheme in capitals", "HTTPS://h/p", "file:///a", -1},
      {"ftp", "ftp://h/x", "file:///a", 2},
      {"no host", "http:/p", "file:///a", 2},
      {"empty host", "http:///p", "file:///a", 2},
      {"decodes to blanks", "%20%20", "file:///a", 1},
      {"decodes to a line break", "%0A", "file:///a", 1},
      {"not UTF-8 once decoded", "http://h/%FF", "file:///a", 1},
      {"file URL is http", "http://h/p", "http://h/f", 0},
      {"bad server before bad file", "ftp://h/x", "http://h/f", 2},
  };
  MEVFLTRInputsValidator validator;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureCase(validator.validateTransferInputs(url(c.server), url(c.file))), c.failure);
  }
  auto blank = validator.validateTransferInputs(url("%20"), url("file:///a"));
  // The payload keeps the URL as it was written, "%20" and not the decoded blank. For a bad file
  // URL, below, only the path is kept, without scheme and host.
  EXPECT_EQ(blank.error().as<E>()->payload<E::EmptyURL>()->url, "%20");
  auto notFile = validator.validateTransferInputs(url("http://h"), url("http://h/f"));
  EXPECT_EQ(notFile.error().as<E>()->payload<E::InvalidPath>()->path, "/f");
}

TEST(MEVFLTRURLRequestHelperTest, SetupRequestPlacesParameters) {
  struct Case {
    const char* name;
    std::string server;
    MEVFLTRHttpOptions options;
    std::string url;
    std::string body;
  };
  // The method decides where parameters go. GET, in any case, puts them in the query and replaces
  // the one already there, but leaves it alone when there are no parameters. DELETE and POST put
  // them in the body and keep the query. A key with several values is repeated, as in "a=1&a=2".
  // Separators inside a value are escaped, so "1+1=2&x" becomes "1%2B1%3D2%26x". Turning encoding
  // off affects the body text: "b c=x&y" stays raw.
  const Case cases[] = {
      {"GET params replace the query", "http://h/p?x=1", options("GET", {{"q", {"a b"}}}),
       "http://h/p?q=a%20b", "<absent>"},
      {"GET without params keeps the query", "http://h/p?x=1", options("GET"), "http://h/p?x=1",
       "<absent>"},
      {"get in lower case", "http://h/p", options("get", {{"a", {"1", "2"}}}), "http://h/p?a=1&a=2",
       "<absent>"},
      {"query items protect separators", "http://h/p", options("GET", {{"k&=", {"1+1=2&x"}}}),
       "http://h/p?k%26%3D=1%2B1%3D2%26x", "<absent>"},
      {"DELETE sends a body", "http://h/p?x=1", options("DELETE", {{"a", {"1", "2"}}}),
       "http://h/p?x=1", "a=1&a=2"},
      {"POST body encoded", "http://h/p", options("POST", {{"a", {"1"}}, {"b c", {"x&y"}}}),
       "http://h/p", "a=1&b%20c=x%26y"},
      {"POST body unencoded", "http://h/p",
       options("POST", {{"a", {"1"}}, {"b c", {"x&y"}}}, {}, false), "http://h/p", "a=1&b c=x&y"},
      {"POST without params", "http://h/p", options("POST"), "http://h/p", "<absent>"},
  };
  MEVFLTRURLRequestHelper helper(nullptr);  // builds request values only
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = helper.setupRequest(url(c.server), c.options);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url.absoluteString(), c.url);
    EXPECT_EQ(text(request->httpBody), c.body);
    // The method keeps the caller's spelling, so "get" is treated as GET but not rewritten.
    EXPECT_EQ(request->httpMethod, c.options.method);
    // Even with a body, no Content-Type is set at this stage; for uploads
    // configureRequestForUpload fills it in later.
    EXPECT_FALSE(request->value("Content-Type"));
  }
}

TEST(MEVFLTRURLRequestHelperTest, SetupRequestSetsTimeoutHeadersAndCachePolicy) {
  // The options hold "X-A" and "x-a" as two separate keys, but in the request they name one field.
  // Capitals sort first, so "x-a" is written last and its "2" remains.
  auto opts = options("PATCH", {}, {{"X-A", "1"}, {"x-a", "2"}, {"Accept", "text/csv"}});
  opts.timeout = 7;
  auto request = MEVFLTRURLRequestHelper(nullptr).setupRequest(url("http://h/p"), opts);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->timeoutInterval, 7.0);
  EXPECT_EQ(request->cachePolicy, 0);
  EXPECT_EQ(request->value("Accept"), "text/csv");
  // Fields differing only in case overwrite each other, the later in map order winning.
  EXPECT_EQ(request->value("X-A"), "2");
}

TEST(MEVFLTRURLRequestHelperTest, Encode) {
  struct Case {
    std::string input;
    bool shouldEncode;
    std::string expected;
  };
  // Letters, digits and the listed marks pass through, while "&", "=" and "+" are escaped because
  // they have a meaning in a parameter string. Other characters are escaped per UTF-8 byte, so
  // U+00E9 gives "%C3%A9". A "%" becomes "%25", which means text that is already encoded gets
  // encoded again. Input that is not valid UTF-8 comes back unchanged, its blank included.
  const Case cases[] = {
      {"a b", true, "a%20b"},
      {"x&y=z+w", true, "x%26y%3Dz%2Bw"},
      {"A-z_0.9~!$'()*,;:@/?", true, "A-z_0.9~!$'()*,;:@/?"},
      {"caf\u00E9 #%", true, "caf%C3%A9%20%23%25"},
      {"a b&c", false, "a b&c"},
      {"bad \xFF", true, "bad \xFF"},
  };
  MEVFLTRURLRequestHelper helper(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(helper.encode(c.input, c.shouldEncode), c.expected);
  }
}

TEST(MEVFLTRURLRequestHelperTest, SetContentLengthHeader) {
  struct Case {
    const char* name;
    MEVFLTRHttpOptions::Headers headers;
    std::int64_t length;
    std::optional<std::string> expected;
  };
  // The caller's own length wins, but only under the exact key "Content-Length". A
  // "content-length" of 5 is not recognised, and since request fields ignore case, the 100
  // overwrites it. Lengths of zero or less leave the field unset.
  const Case cases[] = {
      {"caller's Content-Length stays", {{"Content-Length", "5"}}, 100, "5"},
      {"lower-case key does not count", {{"content-length", "5"}}, 100, "100"},
      {"zero sets nothing", {}, 0, std::nullopt},
      {"negative sets nothing", {}, -1, std::nullopt},
      {"positive", {}, 42, "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opts = options("POST", {}, c.headers);
    auto request = MEVFLTRURLRequestHelper(nullptr).setupRequest(url("http://h/p"), opts);
    ASSERT_TRUE(request);
    // The options are passed again because the caller's headers are looked up there, not in the
    // request that already carries them.
    setContentLengthHeader(*request, opts, c.length);
    EXPECT_EQ(request->value("Content-Length"), c.expected);
  }
}

class UploadPreparationTest : public testing::ContainerFixture {
 protected:
  // Runs the two steps in the order an upload needs, with the same options for both, as the second
  // step must also know which headers the caller set.
  platform::Result<MEVFLTRPreparedUpload> prepare(const std::string& method,
                                                  const MEVFLTRUploadOptions& uploadOptions,
                                                  const std::string& file,
                                                  MEVFLTRHttpOptions::Headers headers = {}) {
    auto opts = options(method, {}, std::move(headers));
    auto request = helper.setupRequest(url("http://h/up"), opts);
    // ASSERT_TRUE cannot be used here, since it returns without a value and this method returns a
    // result.
    EXPECT_TRUE(request);
    return helper.configureRequestForUpload(*request, opts, uploadOptions, fileURL(file),
                                            fileHelper);
  }
  // Reads through the container's file manager; the marker keeps a file that cannot be read apart
  // from an empty one.
  std::string contents(const URL& file) const {
    auto data = container.fileManager()->contentsOf(file);
    return data ? std::string(data->begin(), data->end()) : "<unreadable>";
  }

  MEVFLTRURLRequestHelper helper{container.fileManager()};
  MEVFLTRFileHelper fileHelper{container.fileManager()};
};

TEST_F(UploadPreparationTest, MultipartBodyOfTheExampleIsExact) {
  container.writeFile("Documents/a.txt", "hi");
  MEVFLTRUploadOptions upload(false, "text/plain", "file", {{{"note", {"7"}}}});
  auto prepared = prepare("POST", upload, "Documents/a.txt");
  ASSERT_TRUE(prepared);

  const std::string expected =
      "--++++MEVFLTRBoundary\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n"
      "\r\n"
      "7\r\n"
      "--++++MEVFLTRBoundary\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "hi\r\n"
      "--++++MEVFLTRBoundary--\r\n";
  // Guards the literal itself, so that the "216" checked below is known to be the whole body: 73
  // bytes for the note part, 118 for the file part and 25 for the closing boundary.
  ASSERT_EQ(expected.size(), 216u);
  // The body was written to a new file for this upload, in contrast to the raw uploads below,
  // which send the caller's own file.
  EXPECT_TRUE(prepared->isTemporaryBody);
  EXPECT_EQ(contents(prepared->uploadSource), expected);
  EXPECT_EQ(prepared->request.value("Content-Length"), "216");
  EXPECT_EQ(prepared->request.value("Content-Type"),
            "multipart/form-data; boundary=++++MEVFLTRBoundary");
  // The name carries a UUID in capitals, which keeps the body files of parallel uploads apart.
  EXPECT_TRUE(std::regex_match(
      prepared->uploadSource.absoluteString(),
      std::regex("file://.*/tmp/multipart_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                 "[0-9A-F]{12}\\.tmp")));
}

TEST_F(UploadPreparationTest, MultipartFieldsAndNames) {
  // The length is given explicitly because the content starts with a zero byte, at which a plain C
  // string would end.
  container.writeFile("Documents/my \"file\".bin", std::string("\0\r\n\xFF", 4));
  // Quotes and line breaks would end a quoted name early, so in field and file names they become
  // %22, %0D and %0A. Other text, such as U+00E4, stays as UTF-8. Field values and file bytes are
  // copied unchanged, since the boundary delimits them.
  MEVFLTRUploadOptions upload(false, std::nullopt, "up\r\nload",
                              {{{"tag", {"a", "b"}}, {"n\u00E4me\"", {"v\"\r\n"}}}});
  auto prepared = prepare("put", upload, "Documents/my \"file\".bin");
  ASSERT_TRUE(prepared);
  // Fields follow key order, not the order given: the one starting with "n" precedes "tag". Each
  // of tag's two values gets a part of its own, and the file part comes last.
  const std::string expected =
      "--++++MEVFLTRBoundary\r\nContent-Disposition: form-data; name=\"n\u00E4me%22\"\r\n\r\n"
      "v\"\r\n\r\n"
      "--++++MEVFLTRBoundary\r\nContent-Disposition: form-data; name=\"tag\"\r\n\r\na\r\n"
      "--++++MEVFLTRBoundary\r\nContent-Disposition: form-data; name=\"tag\"\r\n\r\nb\r\n"
      "--++++MEVFLTRBoundary\r\n"
      "Content-Disposition: form-data; name=\"up%0D%0Aload\"; filename=\"my %22file%22.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string("\0\r\n\xFF", 4) + "\r\n--++++MEVFLTRBoundary--\r\n";
  EXPECT_EQ(contents(prepared->uploadSource), expected);
  EXPECT_EQ(prepared->request.httpMethod, "put");
}

TEST_F(UploadPreparationTest, MultipartWithoutFormParamsIsTheFilePartOnly) {
  container.writeFile("Documents/my file.txt", "x");
  auto prepared = prepare("POST", MEVFLTRUploadOptions(false, "file"), "Documents/my file.txt");
  ASSERT_TRUE(prepared);
  // A blank in the file name stays as it is; only quotes and line breaks are escaped. With no type
  // given, text/plain comes from the extension.
  const std::string expected =
      "--++++MEVFLTRBoundary\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"my file.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nx\r\n--++++MEVFLTRBoundary--\r\n";
  EXPECT_EQ(contents(prepared->uploadSource), expected);
  EXPECT_EQ(prepared->request.value("Content-Length"), std::to_string(expected.size()));
}

TEST_F(UploadPreparationTest, RawBranches) {
  container.writeFile("Documents/data.json", "{\"a\":1}");
  struct Case {
    const char* name;
    std::string method;
    MEVFLTRHttpOptions::Headers headers;
    bool chunked;
    std::optional<std::string> mimeType;
    std::string contentType;
  };
  // The file is sent as it is when the method is PATCH, when the upload is chunked, or when the
  // caller has set a Content-Type of their own, even on POST. The type is the caller's header if
  // there is one. Otherwise a given type goes before the one the extension suggests, as in the
  // "text/x-a" row.
  const Case cases[] = {
      {"PATCH takes the extension's type", "PATCH", {}, false, std::nullopt, "application/json"},
      {"PATCH takes the given type", "PATCH", {}, false, "text/x-a", "text/x-a"},
      {"caller's Content-Type on POST",
       "POST",
       {{"Content-Type", "text/csv"}},
       false,
       std::nullopt,
       "text/csv"},
      {"chunked PATCH", "PATCH", {}, true, std::nullopt, "application/json"},
      {"chunked POST carries the file's own type",
       "POST",
       {},
       true,
       std::nullopt,
       "application/json"},
      {"chunked put", "put", {}, true, "image/png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare(c.method, MEVFLTRUploadOptions(c.chunked, c.mimeType, "file"),
                            "Documents/data.json", c.headers);
    ASSERT_TRUE(prepared);
    // The source is the caller's own file here. Marking it as temporary would invite its removal
    // after the upload.
    EXPECT_FALSE(prepared->isTemporaryBody);
    EXPECT_EQ(prepared->uploadSource, fileURL("Documents/data.json"));
    EXPECT_EQ(prepared->request.value("Content-Type"), c.contentType);
    // The content {"a":1} is 7 bytes long, and no multipart framing is added to it.
    EXPECT_EQ(prepared->request.value("Content-Length"), "7");
  }
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(UploadPreparationTest, RawFallbacksAndEmptyFile) {
  // Empty and without an extension: the type falls back to application/octet-stream, and a length
  // of 0 sets no Content-Length.
  container.writeFile("Documents/blob", "");
  auto prepared = prepare("PATCH", MEVFLTRUploadOptions(false, "file"), "Documents/blob");
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->request.value("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(prepared->request.value("Content-Length"));
}

TEST_F(UploadPreparationTest, FailuresLeaveNoBodyFile) {
  MEVFLTRUploadOptions upload(false, "file");
  // The missing file comes back as the platform's file error, not yet mapped to an
  // MEVFLTRException.
  auto missing = prepare("POST", upload, "Documents/none.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain(), platform::fileErrorDomain);
  container.makeDirectory("Documents/dir");
  // A directory exists but cannot be read as a file. Neither failure may leave a half-written body
  // in the temporary directory.
  EXPECT_FALSE(prepare("POST", upload, "Documents/dir"));
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(UploadPreparationTest, EveryMultipartUploadHasItsOwnBodyFile) {
  container.writeFile("Documents/a.txt", "hi");
  auto first = prepare("POST", MEVFLTRUploadOptions(false, "file"), "Documents/a.txt");
  auto second = prepare("POST", MEVFLTRUploadOptions(false, "file"), "Documents/a.txt");
  ASSERT_TRUE(first && second);
  // Two uploads of one file must not share a body, or one could overwrite or remove what the other
  // is still sending.
  EXPECT_NE(first->uploadSource, second->uploadSource);
  EXPECT_EQ(temporaryFiles().size(), 2u);
}

class FileHelperTest : public testing::ContainerFixture {
 protected:
  MEVFLTRFileHelper helper{container.fileManager()};
};

TEST_F(FileHelperTest, CreateParentDirectories) {
  // Creates the three missing levels but not f.txt itself. The second call, with the directories
  // already there, must succeed too.
  ASSERT_TRUE(helper.createParentDirectories(fileURL("Documents/x/y/z/f.txt")));
  EXPECT_TRUE(container.exists("Documents/x/y/z"));
  EXPECT_TRUE(helper.createParentDirectories(fileURL("Documents/x/y/z/g.txt")));

  // A plain file stands where a directory is needed, so "z" cannot be created beneath it.
  container.writeFile("Documents/file", "");
  auto blocked = helper.createParentDirectories(fileURL("Documents/file/z/f.txt"));
  ASSERT_FALSE(blocked);
  const auto* exception = blocked.error().as<E>();
  ASSERT_NE(exception, nullptr);
  const auto* payload = exception->payload<E::CannotCreateDirectory>();
  ASSERT_NE(payload, nullptr);
  // The exception names the directory that could not be made, not the file it was meant for, and
  // keeps the underlying error as its cause.
  EXPECT_EQ(payload->path, container.at("Documents/file/z"));
  EXPECT_TRUE(payload->cause.has_value());
}

TEST_F(FileHelperTest, MimeType) {
  // None of these files is created, so the type comes from the name alone. Case in the extension
  // does not matter, and an absent or unknown extension gives no type, which leaves the fallback
  // to the caller.
  EXPECT_EQ(helper.mimeType(fileURL("a.json")), "application/json");
  EXPECT_EQ(helper.mimeType(fileURL("a.TXT")), "text/plain");
  EXPECT_EQ(helper.mimeType(fileURL("README")), std::nullopt);
  EXPECT_EQ(helper.mimeType(fileURL("a.nosuchextension")), std::nullopt);
}

}  // namespace
}  // namespace mev
