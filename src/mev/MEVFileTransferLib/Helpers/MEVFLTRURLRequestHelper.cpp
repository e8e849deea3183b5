/*
 * Turns transfer options into a request and decides in which form an upload's bytes travel: the
 * file as it is, a multipart body written to a temporary file, or a multipart body assembled
 * around opened files. setupRequest() builds the request; a configuring method then takes it by
 * value, adds the content headers and returns it inside a prepared upload. The file-local
 * functions produce the text around the file's bytes, and both multipart routes for a single file
 * share them, so the two bodies match. Content-Length comes last, once the body's length is known.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRURLRequestHelper.h"

#include <algorithm>
#include <cctype>

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/FileAttributes.h"
#include "mev/platform/foundation/FileHandle.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/PercentEncoding.h"
#include "mev/platform/foundation/TextEncoding.h"
#include "mev/platform/foundation/URLComponents.h"
#include "mev/platform/foundation/UUID.h"

namespace mev {

namespace {

using platform::net::URLRequest;

/// The query-allowed set without "&", "=" and "+", which would split or change a form field.
constexpr platform::AllowedCharacters formValueAllowed(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*,;:@/?");

/// Large enough to move a file at disk speed, small enough to keep memory flat.
constexpr std::uint64_t copyBlockSize = 1 << 20;

constexpr std::string_view crlf = "\r\n";

std::string uppercased(std::string text) {
  // std::toupper is undefined for negative values other than EOF, so the lambda takes each byte as
  // unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool isPostOrPut(const std::string& method) {
  std::string upper = uppercased(method);
  return upper == "POST" || upper == "PUT";
}

/// A name inside a quoted part-header parameter: the quote and line breaks would end it early.
std::string quotedParameter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An engaged mimeType wins even when it is an empty string; the fallback applies only when the
// file helper has no answer either.
std::string fileMimeType(const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
                         const MEVFLTRFileHelper& fileHelper) {
  if (uploadOptions.mimeType) return *uploadOptions.mimeType;
  return fileHelper.mimeType(fileURL).value_or(
      std::string(MEVFLTRURLRequestHelper::fallbackMimeType));
}

/// Rows 1 to 3 for every form field.
std::string multipartFields(const MEVFLTRUploadOptions& uploadOptions, std::string_view boundary) {
  std::string fields;
  // Without form fields the body begins directly with the file part's delimiter.
  if (!uploadOptions.formParams) return fields;
  for (const auto& [name, values] : *uploadOptions.formParams) {
    // Each value becomes a part of its own: a name with two values gives two parts of that name,
    // and a name with an empty list gives none.
    for (const auto& value : values) {
      fields.append("--").append(boundary).append(crlf);
      fields.append("Content-Disposition: form-data; name=\"")
          .append(quotedParameter(name))
          .append("\"")
          .append(crlf)
          .append(crlf);
      // In multipart terms this line break belongs to the delimiter that follows, so a receiver
      // does not count it as part of the value.
      fields.append(value).append(crlf);
    }
  }
  return fields;
}

/// Rows 4 to 6: the headers of a file's part, up to its bytes.
std::string filePartHeaders(std::string_view boundary, std::string_view name,
                            std::string_view fileName, std::string_view mimeType) {
  std::string headers;
  headers.append("--").append(boundary).append(crlf);
  headers.append("Content-Disposition: form-data; name=\"")
      .append(quotedParameter(name))
      .append("\"; filename=\"")
      .append(quotedParameter(fileName))
      .append("\"")
      .append(crlf);
  // The second line break makes the blank line that ends the part's headers; the file's bytes must
  // start right after it.
  headers.append("Content-Type: ").append(mimeType).append(crlf).append(crlf);
  return headers;
}

/// Everything before the file's bytes.
std::string multipartHead(const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
                          const MEVFLTRFileHelper& fileHelper, std::string_view boundary) {
  return multipartFields(uploadOptions, boundary) +
         filePartHeaders(boundary, uploadOptions.fileKey, fileURL.lastPathComponent(),
                         fileMimeType(uploadOptions, fileURL, fileHelper));
}

/// What precedes the bytes of the `index`th of several files: the form fields before the first,
/// the line break that ends the previous file's bytes before any other.
std::string filePartHead(const MEVFLTRUploadOptions& uploadOptions, std::size_t index,
                         const MEVFLTRFileHelper& fileHelper, std::string_view boundary) {
  const MEVFLTRUploadPart& part = uploadOptions.files[index];
  const std::string mimeType =
      part.mimeType ? *part.mimeType
                    : fileHelper.mimeType(part.fileURL)
                          .value_or(std::string(MEVFLTRURLRequestHelper::fallbackMimeType));
  // With three files, the heads at index 1 and 2 start with the line break that closes the file
  // before them. The last file gets its line break from multipartTail(), so no file is left
  // without one or given two.
  std::string head = index == 0 ? multipartFields(uploadOptions, boundary) : std::string(crlf);
  return head + filePartHeaders(boundary, part.name,
                                part.fileName.value_or(part.fileURL.lastPathComponent()), mimeType);
}

/// Rows 8 and 9: after the file's bytes.
std::string multipartTail(std::string_view boundary) {
  // The leading line break ends the last file's bytes. For a boundary "B" the tail is CRLF,
  // "--B--", CRLF: 9 bytes.
  std::string tail(crlf);
  tail.append("--").append(boundary).append("--").append(crlf);
  return tail;
}

// The cast changes the element type and converts no characters, so UTF-8 text goes out byte for
// byte.
platform::Bytes bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies until readInto() reports the end and returns the bytes it has written. The count comes
// from the blocks themselves and not from the size attribute, so it stays right if the file's size
// changed after it was examined.
platform::Result<std::uint64_t> copyFile(platform::FileHandle& from, platform::FileHandle& to) {
  platform::Data block;
  std::uint64_t copied = 0;
  while (true) {
    // There are two answers to tell apart: a failed result is a read error, while a successful
    // false is the end of the file. The same block is reused in each round.
    auto more = from.readInto(block, copyBlockSize);
    if (!more) return platform::fail(more.error());
    if (!*more) return copied;
    if (auto written = to.write(block); !written) return platform::fail(written.error());
    copied += block.size();
  }
}

// The random UUID keeps uploads prepared at the same time from writing into one another's body
// file.
platform::URL temporaryBodyFileURL(const platform::FileManager& fileManager) {
  return fileManager.temporaryDirectory().appendingPathComponent(
      "multipart_" + platform::randomUUIDString() + ".tmp");
}

}  // namespace

platform::Result<URLRequest> MEVFLTRURLRequestHelper::setupRequest(
    const platform::URL& serverURL, const MEVFLTRHttpOptions& httpOptions) const {
  const bool isGet = uppercased(httpOptions.method) == "GET";
  auto components = platform::URLComponents::from(serverURL);
  if (!components) return platform::fail(MEVFLTRException::invalidURL(serverURL.absoluteString()));
  // The test is on the map, not on its values: {b: []} counts as parameters, so the URL's own
  // query is still replaced, by an empty list of items.
  if (isGet && !httpOptions.params.empty()) components->setQueryItems(buildQueryItems(httpOptions));
  auto url = components->url();
  if (!url) return platform::fail(MEVFLTRException::invalidURL(serverURL.absoluteString()));

  // The 60.0 only fills the constructor's argument; the options' timeout replaces it below.
  URLRequest request(*url, 0, 60.0);
  request.httpMethod = httpOptions.method;
  request.timeoutInterval = static_cast<double>(httpOptions.timeout);
  // The caller's headers are already in the request when an upload method adds its own, which is
  // why setContentLengthHeader() looks into the options before it sets a value.
  for (const auto& [name, value] : httpOptions.headers) request.setValue(value, name);
  // Any method but GET comes here, so a DELETE with parameters sends them as a body too.
  if (!isGet && !httpOptions.params.empty()) request.httpBody = buildHttpBody(httpOptions);
  return request;
}

platform::Result<MEVFLTRPreparedUpload> MEVFLTRURLRequestHelper::configureRequestForUpload(
    URLRequest request, const MEVFLTRHttpOptions& httpOptions,
    const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
    const MEVFLTRFileHelper& fileHelper) const {
  // A caller's own Content-Type switches multipart off altogether: prepareRawUpload() hands over
  // the file alone, and formParams and fileKey are not used.
  if (httpOptions.headers.contains("Content-Type")) {
    return prepareRawUpload(std::move(request), httpOptions, fileURL);
  }
  if (isPostOrPut(request.httpMethod) && !uploadOptions.chunkedMode) {
    return prepareMultipartUpload(std::move(request), httpOptions, uploadOptions, fileURL,
                                  fileHelper);
  }
  // A streamed POST or PUT carries the file's raw bytes, so it is labelled like any raw upload
  // rather than as a multipart body that it is not.
  request.setValue(fileMimeType(uploadOptions, fileURL, fileHelper), "Content-Type");
  return prepareRawUpload(std::move(request), httpOptions, fileURL);
}

platform::Result<MEVFLTRPreparedUpload> MEVFLTRURLRequestHelper::configureRequestForDirectUpload(
    URLRequest request, const MEVFLTRHttpOptions& httpOptions,
    const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
    const MEVFLTRFileHelper& fileHelper) const {
  // This condition mirrors the way to prepareMultipartUpload() in configureRequestForUpload().
  // Change both together, or a multipart upload slips through to the route that writes a temporary
  // file.
  if (!httpOptions.headers.contains("Content-Type") && isPostOrPut(request.httpMethod) &&
      !uploadOptions.chunkedMode) {
    return prepareDirectMultipartUpload(std::move(request), httpOptions, uploadOptions, fileURL,
                                        fileHelper);
  }
  return configureRequestForUpload(std::move(request), httpOptions, uploadOptions, fileURL,
                                   fileHelper);
}

std::vector<MEVFLTRURLRequestHelper::QueryItem> MEVFLTRURLRequestHelper::buildQueryItems(
    const MEVFLTRHttpOptions& httpOptions) const {
  std::vector<QueryItem> items;
  for (const auto& [name, values] : httpOptions.params) {
    for (const auto& value : values) items.emplace_back(name, value);
  }
  return items;
}

std::optional<platform::Data> MEVFLTRURLRequestHelper::buildHttpBody(
    const MEVFLTRHttpOptions& httpOptions) const {
  std::string body;
  for (const auto& [name, values] : httpOptions.params) {
    for (const auto& value : values) {
      // Testing the body instead of an index puts one "&" between pairs across names as well: {a:
      // [1, 2], b: [3]} gives "a=1&a=2&b=3". Each pair holds at least "=", so the body is not
      // empty after the first.
      if (!body.empty()) body += '&';
      body += encode(name, httpOptions.shouldEncodeUrlParams) + "=" +
              encode(value, httpOptions.shouldEncodeUrlParams);
    }
  }
  // The optional is engaged even when no pair was written, as with {b: []}; the caller then gets
  // empty data and not nullopt.
  return platform::Data(body.begin(), body.end());
}

std::string MEVFLTRURLRequestHelper::encode(const std::string& text, bool shouldEncode) const {
  if (!shouldEncode || !platform::isValidUTF8(bytesOf(text))) return text;
  return platform::percentEncode(text, formValueAllowed);
}

// Writes head, file and tail in that order through one handle and answers their summed length,
// which becomes the Content-Length. A failure midway leaves the body file where it is;
// prepareMultipartUpload() removes it.
platform::Result<std::uint64_t> MEVFLTRURLRequestHelper::createMultipartBody(
    const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
    const MEVFLTRFileHelper& fileHelper, std::string_view boundary,
    const platform::URL& bodyFileURL) const {
  auto source = fileManager->fileHandleForReading(fileURL);
  if (!source) return platform::fail(source.error());
  // Writing nothing first makes sure the body file exists and is empty before a handle is opened
  // on it, so no older bytes can remain behind the new tail.
  if (auto created = fileManager->write(platform::Bytes{}, bodyFileURL); !created) {
    return platform::fail(created.error());
  }
  auto body = fileManager->fileHandleForWriting(bodyFileURL);
  if (!body) return platform::fail(body.error());

  const std::string head = multipartHead(uploadOptions, fileURL, fileHelper, boundary);
  const std::string tail = multipartTail(boundary);
  if (auto written = (*body)->write(bytesOf(head)); !written)
    return platform::fail(written.error());
  auto copied = copyFile(**source, **body);
  if (!copied) return platform::fail(copied.error());
  if (auto written = (*body)->write(bytesOf(tail)); !written)
    return platform::fail(written.error());
  // Closing explicitly lets a failure to close fail the whole body, instead of being lost when the
  // handle is destroyed.
  if (auto closed = (*body)->close(); !closed) return platform::fail(closed.error());
  // With the class's 19-character boundary the tail is 27 bytes, so a 200-byte head and a
  // 1000-byte file give 1227.
  return head.size() + *copied + tail.size();
}

platform::Result<std::int64_t> MEVFLTRURLRequestHelper::getFileSize(
    const platform::URL& fileURL) const {
  auto attributes = fileManager->attributesOfItem(fileURL.path());
  if (!attributes) return platform::fail(attributes.error());
  auto size = attributes->find(platform::FileAttributeKey::size);
  // A missing size attribute, or one of another type below, reads as 0 and not as an error.
  // setContentLengthHeader() then leaves the header out.
  if (size == attributes->end()) return 0;
  const auto* bytes = std::get_if<std::int64_t>(&size->second);
  return bytes ? *bytes : 0;
}

platform::Result<MEVFLTRPreparedUpload> MEVFLTRURLRequestHelper::prepareMultipartUpload(
    URLRequest request, const MEVFLTRHttpOptions& httpOptions,
    const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
    const MEVFLTRFileHelper& fileHelper) const {
  request.setValue(std::string(multipartContentType), "Content-Type");
  // Read only to fail early, before a body file exists, when the file cannot be examined.
  if (auto size = getFileSize(fileURL); !size) return platform::fail(size.error());
  platform::URL bodyFile = temporaryBodyFileURL(*fileManager);
  auto length =
      createMultipartBody(uploadOptions, fileURL, fileHelper, multipartBoundary, bodyFile);
  // The body file may be missing, empty or half written at this point. The removal's own result is
  // dropped so that the caller sees the error that stopped the body.
  if (!length) {
    (void)fileManager->removeItem(bodyFile);
    return platform::fail(length.error());
  }
  setContentLengthHeader(request, httpOptions, static_cast<std::int64_t>(*length));
  // The flag is true only here, where the URL names a generated body file; the other routes pass
  // the caller's own file and false.
  return MEVFLTRPreparedUpload{std::move(request), std::move(bodyFile), true, std::nullopt};
}

platform::Result<MEVFLTRPreparedUpload> MEVFLTRURLRequestHelper::prepareDirectMultipartUpload(
    URLRequest request, const MEVFLTRHttpOptions& httpOptions,
    const MEVFLTRUploadOptions& uploadOptions, const platform::URL& fileURL,
    const MEVFLTRFileHelper& fileHelper) const {
  request.setValue(std::string(multipartContentType), "Content-Type");
  // Read only to fail early, as the body file's preparation does, when the file cannot be examined.
  if (auto size = getFileSize(fileURL); !size) return platform::fail(size.error());
  auto file = fileManager->openForReading(fileURL);
  if (!file) return platform::fail(file.error());
  // The length is the opened file's own; a directory fails here, before anything is sent.
  auto body = platform::net::UploadBody::over(
      multipartHead(uploadOptions, fileURL, fileHelper, multipartBoundary), std::move(*file),
      fileURL.path(), multipartTail(multipartBoundary));
  if (!body) return platform::fail(body.error());
  // The length has to be read before the body is moved into the result below.
  setContentLengthHeader(request, httpOptions, body->length());
  return MEVFLTRPreparedUpload{std::move(request), fileURL, false, std::move(*body)};
}

platform::Result<MEVFLTRPreparedUpload> MEVFLTRURLRequestHelper::configureRequestForFilesUpload(
    URLRequest request, const MEVFLTRHttpOptions& httpOptions,
    const MEVFLTRUploadOptions& uploadOptions, const MEVFLTRFileHelper& fileHelper) const {
  // This check also guards the files.front() at the end, which needs at least one element.
  if (uploadOptions.files.empty()) return platform::fail(MEVFLTRException::invalidPath());
  // Unlike the single-file methods, this one consults neither the caller's Content-Type, the HTTP
  // method nor chunkedMode: several files go out as multipart in every case.
  request.setValue(std::string(multipartContentType), "Content-Type");
  platform::net::UploadBody body;
  for (std::size_t index = 0; index < uploadOptions.files.size(); ++index) {
    const platform::URL& fileURL = uploadOptions.files[index].fileURL;
    auto file = fileManager->openForReading(fileURL);
    // One file that cannot be opened abandons the whole upload, and the parts gathered so far go
    // away with the local body. On success the body holds a descriptor for each file at the same
    // time.
    if (!file) return platform::fail(file.error());
    // Each length is its opened file's own; a directory fails here, before anything is sent.
    auto part = platform::net::UploadBody::part(
        filePartHead(uploadOptions, index, fileHelper, multipartBoundary), std::move(*file),
        fileURL.path());
    if (!part) return platform::fail(part.error());
    body.parts.push_back(std::move(*part));
  }
  body.tail = multipartTail(multipartBoundary);
  // The length is complete only now, with every part and the tail in place; asked for earlier, it
  // would announce too few bytes.
  setContentLengthHeader(request, httpOptions, body.length());
  // The result has room for one file URL, so the first file's stands in; the bytes of all the
  // files are in the body.
  return MEVFLTRPreparedUpload{std::move(request), uploadOptions.files.front().fileURL, false,
                               std::move(body)};
}

// Needs only the file's attributes: nothing is opened or copied here, and the result carries the
// file's URL without a body object.
platform::Result<MEVFLTRPreparedUpload> MEVFLTRURLRequestHelper::prepareRawUpload(
    URLRequest request, const MEVFLTRHttpOptions& httpOptions, const platform::URL& fileURL) const {
  auto size = getFileSize(fileURL);
  if (!size) return platform::fail(size.error());
  setContentLengthHeader(request, httpOptions, *size);
  return MEVFLTRPreparedUpload{std::move(request), fileURL, false, std::nullopt};
}

void setContentLengthHeader(URLRequest& request, const MEVFLTRHttpOptions& httpOptions,
                            std::int64_t contentLength) {
  if (httpOptions.headers.contains("Content-Length")) return;
  // This concerns raw uploads of an empty file or one whose size is not known. A multipart length
  // never falls below 1, as its delimiters alone take more.
  if (contentLength < 1) return;
  request.setValue(std::to_string(contentLength), "Content-Length");
}

}  // namespace mev
