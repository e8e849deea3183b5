#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRFileHelper.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRPreparedUpload.h"
#include "mev/MEVFileTransferLib/MEVFLTRHttpOptions.h"
#include "mev/MEVFileTransferLib/MEVFLTRUploadOptions.h"
#include "mev/platform/foundation/Data.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/URLRequest.h"

namespace mev {

/// Builds the HTTP request of a transfer from the server URL and the options, and prepares what
/// an upload sends. Files are examined and multipart bodies written through the file manager it
/// is given, in its temporary directory.
///
/// Every operation is virtual, so a manager can be given a derived helper.
/// Thread rules: no mutable state; safe from any thread.
class MEVFLTRURLRequestHelper {
 public:
  using QueryItem = std::pair<std::string, std::string>;

  static constexpr std::string_view multipartBoundary = "++++MEVFLTRBoundary";
  static constexpr std::string_view multipartContentType =
      "multipart/form-data; boundary=++++MEVFLTRBoundary";
  static constexpr std::string_view fallbackMimeType = "application/octet-stream";

  explicit MEVFLTRURLRequestHelper(std::shared_ptr<const platform::FileManager> fileManager)
      : fileManager(std::move(fileManager)) {}
  virtual ~MEVFLTRURLRequestHelper() = default;

  const std::shared_ptr<const platform::FileManager> fileManager;

  /// The request for `serverURL`: cache policy 0, method as given, timeout = options' timeout,
  /// the options' headers. Parameters go into the query for GET (any case; replacing
  /// the URL's query) and into the body for every other method; with no parameters the URL is kept.
  ///   GET  http://h/p?x=1 {q: ["a b"]} => http://h/p?q=a%20b, no body
  ///   POST http://h/p     {a: ["1","2"]} => body "a=1&a=2", no Content-Type added
  /// Fails with invalidURL(server text) when the URL cannot be split or rebuilt.
  virtual platform::Result<platform::net::URLRequest> setupRequest(
      const platform::URL& serverURL, const MEVFLTRHttpOptions& httpOptions) const;

  /// Decides how the file travels; exactly one branch runs:
  ///  1. the caller's headers hold "Content-Type" (exact spelling): the file as it is, with the
  ///     caller's type and Content-Length = file size;
  ///  2. POST/PUT (any case), not chunked: a multipart body written to a temporary file
  ///     "multipart_<UUID>.tmp" in the temporary directory, Content-Type multipart,
  ///     Content-Length = body size;
  ///  3. POST/PUT, chunked: the file's raw bytes, with the file's own type (as in 4) and
  ///     Content-Length = file size;
  ///  4. any other method: the file as it is, Content-Type = uploadOptions.mimeType, else the
  ///     file helper's guess, else "application/octet-stream"; Content-Length = file size.
  /// Content-Length is never set below 1 or over a caller's own "Content-Length". Fails with the
  /// file system's error when the file or the body file cannot be read or written (no partial
  /// body file is left behind).
  virtual platform::Result<MEVFLTRPreparedUpload> configureRequestForUpload(
      platform::net::URLRequest request, const MEVFLTRHttpOptions& httpOptions,
      const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
      const MEVFLTRFileHelper& fileHelper) const;

  /// As `configureRequestForUpload`, except that a multipart body (branch 2) is never written to
  /// a file: the prepared upload carries the body's head and tail and the file, opened through
  /// the file manager, with Content-Length = head + file size + tail. The same bytes go on the
  /// wire; the session reads the file from its descriptor as it sends it. A directory, or a file
  /// that cannot be examined or opened, fails with the file system's error.
  virtual platform::Result<MEVFLTRPreparedUpload> configureRequestForDirectUpload(
      platform::net::URLRequest request, const MEVFLTRHttpOptions& httpOptions,
      const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
      const MEVFLTRFileHelper& fileHelper) const;

  /// The multipart body of the several files of `uploadOptions.files`, never written to a file:
  /// the form fields as in a body of one file, then for each file in order
  ///   --B CRLF
  ///   Content-Disposition: form-data; name="name"; filename="fileName" CRLF
  ///   Content-Type: type CRLF CRLF   (the part's mimeType, else the file helper's, else
  ///                                   octet-stream)
  ///   the file's bytes CRLF
  /// and the closing line --B-- CRLF. Content-Type multipart, Content-Length = the whole body.
  /// Each file is opened through the file manager and read from its descriptor as it is sent; a
  /// directory, or a file that cannot be opened, fails with the file system's error; no files at
  /// all with invalidPath.
  virtual platform::Result<MEVFLTRPreparedUpload> configureRequestForFilesUpload(
      platform::net::URLRequest request, const MEVFLTRHttpOptions& httpOptions,
      const MEVFLTRUploadOptions& uploadOptions, const MEVFLTRFileHelper& fileHelper) const;

  /// One (name, value) item per value of each parameter, keys in map order, values in list order;
  /// not encoded here (the URL components encode them).   {a: [1, 2], b: []} => a=1, a=2
  virtual std::vector<QueryItem> buildQueryItems(const MEVFLTRHttpOptions& httpOptions) const;

  /// "name=value" pairs of `encode`d parameters joined by "&", as UTF-8 bytes; empty without
  /// parameters.   {a: [1, 2], "b c": ["x&y"]}, encoding => "a=1&a=2&b%20c=x%26y"
  virtual std::optional<platform::Data> buildHttpBody(const MEVFLTRHttpOptions& httpOptions) const;

  /// With `shouldEncode`, percent-encodes (UTF-8 bytes, upper-case hex) every character outside
  /// the URL-query-allowed set and also "&", "=" and "+", so that a name or value reads back
  /// unchanged under form decoding; text that is not valid UTF-8 is returned unchanged, and so
  /// is any text without `shouldEncode`.   "a b&c=d+e" => "a%20b%26c%3Dd%2Be";  "é" => "%C3%A9"
  virtual std::string encode(const std::string& text, bool shouldEncode) const;

  /// Writes the multipart/form-data body into the file at `bodyFileURL` (created or truncated),
  /// streaming the file at `fileURL` in large blocks so that neither is held in memory; answers
  /// the body's length in bytes. Rows, each text UTF-8, CRLF line breaks:
  ///   for each form field (name, value):  --B CRLF
  ///                                       Content-Disposition: form-data; name="name" CRLF CRLF
  ///                                       value CRLF
  ///   --B CRLF
  ///   Content-Disposition: form-data; name="fileKey"; filename="last path component" CRLF
  ///   Content-Type: type CRLF CRLF   (mimeType, else the file helper's, else octet-stream)
  ///   the file's bytes CRLF
  ///   --B-- CRLF
  /// In names and file names a double quote, CR and LF are written %22, %0D and %0A, so caller
  /// input cannot break the part headers; everything else stands verbatim. The file is opened
  /// before anything is written: an unreadable file fails with the file system's error.
  virtual platform::Result<std::uint64_t> createMultipartBody(
      const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
      const MEVFLTRFileHelper& fileHelper, std::string_view boundary,
      const platform::URL& bodyFileURL) const;

 private:
  /// The size attribute of the item at the URL's path, or the file system's error.
  virtual platform::Result<std::int64_t> getFileSize(const platform::URL& fileURL) const;

  platform::Result<MEVFLTRPreparedUpload> prepareDirectMultipartUpload(
      platform::net::URLRequest request, const MEVFLTRHttpOptions& httpOptions,
      const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
      const MEVFLTRFileHelper& fileHelper) const;
  platform::Result<MEVFLTRPreparedUpload> prepareMultipartUpload(
      platform::net::URLRequest request, const MEVFLTRHttpOptions& httpOptions,
      const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
      const MEVFLTRFileHelper& fileHelper) const;
  platform::Result<MEVFLTRPreparedUpload> prepareRawUpload(platform::net::URLRequest request,
                                                           const MEVFLTRHttpOptions& httpOptions,
                                                           const platform::URL& fileURL) const;
};

/// The request's Content-Length for an upload: set to `contentLength` in decimal, unless the
/// caller's headers hold "Content-Length" (exact spelling: their value stays) or the length is
/// below 1.   caller "Content-Length: 5", 100 => 5;  caller "content-length: 5", 100 => 100;
///   no caller value, 0 => no field
void setContentLengthHeader(platform::net::URLRequest& request,
                            const MEVFLTRHttpOptions& httpOptions, std::int64_t contentLength);

}  // namespace mev
