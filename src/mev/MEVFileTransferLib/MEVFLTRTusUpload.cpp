/*
 * Sends one file to a tus server as a chain of requests, each started from the answer to the one
 * before. `attempt` enters the chain where the known state allows: HEAD for a known upload,
 * OPTIONS when the server's extensions are not known yet, else POST; PATCH pieces then follow
 * until the server's offset equals the file size. The upload's URL and the learned extensions are
 * shared under `mutex_` and outlive a failed attempt, so calling `attempt` again goes on from the
 * server's offset. With `resume` the URL is also recorded for later calls, until `finish`,
 * `startOver` or `terminate` forgets it.
 */
#include "mev/MEVFileTransferLib/MEVFLTRTusUpload.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/Base64.h"

namespace mev {

namespace {

using platform::URL;
using platform::net::URLRequest;

// The most `checksumOf` reads at once, so memory use does not grow with the piece, which may be
// the whole file.
constexpr std::int64_t checksumBlock = 1 << 20;

bool isTusSuccess(int status) {
  return status >= 200 && status <= 299;
}

// An upload the server no longer has (or never had).
bool isGoneUpload(int status) {
  // 403 counts too: `locate` then creates a new upload instead of failing, and a server that
  // refuses the caller altogether refuses that POST as well.
  return status == 403 || status == 404 || status == 410;
}

// The result is a view into `text`, so the string behind it must outlive it.
std::string_view trimmedValue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A non-negative decimal header value.
std::optional<std::int64_t> uploadOffsetOf(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view text = trimmedValue(*value);
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text has to be the number: " 42 " gives 42, while "", "12abc", "-1" and a value
  // beyond 64 bits give nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0) {
    return std::nullopt;
  }
  return number;
}

// Whether the comma-separated list holds `item`.   ("creation, termination", "termination") => true
bool listHolds(const std::optional<std::string>& list, std::string_view item) {
  if (!list) return false;
  std::string_view rest = *list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // Without a further comma `substr(0, npos)` takes all that is left, so the last item is
    // compared before the loop breaks.
    if (trimmedValue(rest.substr(0, comma)) == item) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

std::string base64OfText(std::string_view text) {
  return platform::base64Encode(
      platform::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The digest's bytes from its hex text, as the protocol sends them (base64).
std::string base64OfHexDigest(const std::string& hex) {
  platform::Data bytes;
  // Two hex digits make one byte: the 64 digits of a SHA-256 become 32 bytes, then 44 base64
  // characters. `std::stoi` throws on text that is not hex; the input here comes from `finishHex`.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return platform::base64Encode(bytes);
}

std::string tusAlgorithmName(platform::Digest::Algorithm algorithm) {
  // Two names are enough because `learnExtensions` chooses between these two algorithms alone.
  return algorithm == platform::Digest::Algorithm::sha1 ? "sha1" : "sha256";
}

platform::Error tusFileSizeChanged(const URL& file) {
  return platform::Error::file(
      platform::FileErrorCode::readUnknown,
      "The file '" + file.lastPathComponent() + "' changed size while it was sent.", file.path());
}

}  // namespace

// `kept_` is built from the member `setup_`, the parameter having been moved from, so `setup_`
// must stay declared before `kept_` in the class. Without `resume`, `kept_` is null and each use
// tests for that.
MEVFLTRTusUpload::MEVFLTRTusUpload(Setup setup)
    : setup_(std::move(setup)),
      kept_(setup_.options.resume ? std::make_shared<MEVFLTRKeptTusUploads>(setup_.fileManager)
                                  : nullptr) {}

// Returns null because no single task stands for an attempt; `run` hands each request's task to
// the publisher instead.
std::shared_ptr<platform::net::URLSessionTask> MEVFLTRTusUpload::attempt(Publisher publisher) {
  std::optional<URL> upload;
  bool discovered = false;
  {
    std::lock_guard lock(mutex_);
    // The first attempt of a resumed upload goes on with what an earlier call kept.
    if (!upload_ && !discovered_ && kept_) {
      // The file's present size and modification time go into the lookup, since bytes already at
      // the server are of use only if the file is still the same.
      if (auto kept = kept_->find(setup_.endpoint, setup_.file, setup_.size, setup_.modified)) {
        upload_ = URL::parse(kept->url);
        termination_ = kept->termination;
        checksum_ = kept->checksum;
        // A kept URL that does not parse leaves this false, so the attempt goes on with OPTIONS
        // and a new upload.
        discovered_ = upload_.has_value();
      }
    }
    // Copied so that the lock is released before a step runs: later steps lock `mutex_`
    // themselves, and it is not recursive.
    upload = upload_;
    discovered = discovered_;
  }
  if (upload) {
    locate(publisher, *upload);
  } else if (!discovered) {
    discover(publisher);
  } else {
    create(publisher);
  }
  return nullptr;
}

void MEVFLTRTusUpload::terminate() {
  std::optional<URL> upload;
  bool termination = false;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that `adopt` takes. An `adopt` that came earlier has its record
    // removed by the `forget` below; one that comes later sees the flag and writes none.
    terminated_ = true;
    upload = upload_;
    termination = termination_;
  }
  if (kept_) kept_->forget(setup_.endpoint, setup_.file);
  // With no URL yet, or a server without the termination extension, there is nothing to ask of the
  // server and the local record alone goes.
  if (!upload || !termination) return;
  // Nobody waits for its answer: the call has its end already (the cancel).
  auto delegate = std::make_shared<MEVFLTRTusRequestDelegate>(
      setup_.disableRedirects, setup_.fileManager, nullptr, [](const Answer&) {});
  auto session = platform::net::URLSession::make(setup_.configuration, std::move(delegate));
  auto task = session->downloadTask(request(*upload, "DELETE"));
  task->resume();
  session->finishTasksAndInvalidate();
  if (setup_.keep) setup_.keep(std::move(session));
}

// --- The steps of an attempt, in their order ----------------------------------------------------

void MEVFLTRTusUpload::discover(const Publisher& publisher) {
  // `false` leaves out Tus-Resumable, which the protocol does not ask of OPTIONS. The callback's
  // `self` keeps this object alive until the answer, here as in the other steps, so it must be
  // owned by a `shared_ptr`.
  exchange(publisher, request(setup_.endpoint, "OPTIONS", false),
           [self = shared_from_this(), publisher](const Answer& answer) {
             // A transport error leaves `discovered_` false, so the next attempt asks OPTIONS
             // again; an HTTP error status does not end the attempt.
             if (answer.error) return publisher->sendFailure(*answer.error);
             // A server that does not answer OPTIONS offers no extensions beyond creation.
             if (isTusSuccess(answer.status)) self->learnExtensions(answer);
             {
               std::lock_guard lock(self->mutex_);
               self->discovered_ = true;
             }
             self->create(publisher);
           });
}

void MEVFLTRTusUpload::create(const Publisher& publisher) {
  URLRequest creation = request(setup_.endpoint, "POST");
  creation.setValue(std::to_string(setup_.size), "Upload-Length");
  creation.setValue(metadata(), "Upload-Metadata");
  // An empty body: the creation carries no file bytes, those go out by PATCH.
  creation.httpBody = platform::Data();
  exchange(publisher, std::move(creation),
           [self = shared_from_this(), publisher](const Answer& answer) {
             if (self->failed(publisher, answer)) return;
             // Location may be relative, such as "/files/7", and is then resolved against the
             // endpoint. Without a usable one there is nowhere to send the bytes, so the attempt
             // fails.
             auto location = answer.header("Location");
             auto upload =
                 location ? self->setup_.endpoint.resolving(trimmedValue(*location)) : std::nullopt;
             if (!upload) return publisher->sendFailure(MEVFLTRException::transferError());
             // Comes before the first PATCH, so that a failure while sending leaves the URL for
             // the next attempt.
             self->adopt(*upload);
             // An empty file is done once created; the POST's answer then serves as the final
             // response.
             if (self->setup_.size == 0) return self->finish(publisher, *upload, answer);
             self->sendFrom(publisher, *upload, 0);
           });
}

void MEVFLTRTusUpload::locate(const Publisher& publisher, URL upload) {
  exchange(publisher, request(upload, "HEAD"),
           [self = shared_from_this(), publisher, upload](const Answer& answer) {
             // `upload_` stays set, so another attempt repeats the HEAD rather than creating a
             // second upload.
             if (answer.error) return publisher->sendFailure(*answer.error);
             const std::int64_t size = self->setup_.size;
             // For a file of 100 bytes, an offset of 40 resumes there and 100 is complete, while
             // 120, or a success without a readable offset, marks the upload as foreign. A missing
             // Upload-Length is accepted.
             auto offset = uploadOffsetOf(answer.header("Upload-Offset"));
             auto length = uploadOffsetOf(answer.header("Upload-Length"));
             // Gone, or holding bytes of some other file: a new upload takes its place.
             const bool foreign = isTusSuccess(answer.status) &&
                                  (!offset || *offset > size || (length && *length != size));
             if (isGoneUpload(answer.status) || foreign) {
               // Clears `upload_` but not `discovered_`, so the `attempt` below goes straight to
               // POST and cannot come back to this HEAD in a loop.
               self->startOver();
               self->attempt(publisher);
               return;
             }
             if (self->failed(publisher, answer)) return;
             // `offset` holds a value here: a success without one was foreign, and `failed` has
             // ended the other statuses.
             publisher->sendProgress(*offset, size);
             // The server may hold every byte already, for instance when the answer to the last
             // PATCH was lost; no empty piece is sent then.
             if (*offset == size) return self->finish(publisher, upload, answer);
             self->sendFrom(publisher, upload, *offset);
           });
}

void MEVFLTRTusUpload::sendFrom(const Publisher& publisher, URL upload, std::int64_t offset) {
  const std::int64_t rest = setup_.size - offset;
  // With a size of 20 and a `chunkSize` of 8 the pieces are 8, 8 and 4 bytes at offsets 0, 8 and
  // 16. `chunkSize` is taken to be positive, as each piece must move the offset on.
  const std::int64_t length =
      setup_.options.chunkSize ? std::min(*setup_.options.chunkSize, rest) : rest;
  URLRequest piece = request(upload, "PATCH");
  piece.setValue(std::to_string(offset), "Upload-Offset");
  piece.setValue("application/offset+octet-stream", "Content-Type");
  // The rate and stall limits apply to the pieces alone; the small requests have just the timeout
  // set in `request`.
  piece.maxBytesPerSecond = setup_.maxBytesPerSecond;
  piece.stallLimit = setup_.stallLimit;
  std::optional<platform::Digest::Algorithm> checksum;
  {
    std::lock_guard lock(mutex_);
    checksum = checksum_;
  }
  if (checksum) {
    // Reads the piece from disk once before it is sent, since the digest travels in a header ahead
    // of the body.
    auto sum = checksumOf(*checksum, offset, length);
    if (!sum) return publisher->sendFailure(sum.error());
    piece.setValue(tusAlgorithmName(*checksum) + " " + *sum, "Upload-Checksum");
  }
  sendPiece(publisher, std::move(piece), offset, length,
            [self = shared_from_this(), publisher, upload, offset, length](const Answer& answer) {
              if (self->failed(publisher, answer)) return;
              const std::int64_t end = offset + length;
              auto server = uploadOffsetOf(answer.header("Upload-Offset"));
              if (!server) return publisher->sendFailure(MEVFLTRException::transferError());
              // Going on from any other offset would leave a gap or repeat bytes. The attempt
              // fails instead, and the next one asks the server for its offset by HEAD.
              if (*server != end) {
                return publisher->sendFailure(MEVFLTRException::offsetMismatch(end, *server));
              }
              if (end == self->setup_.size) return self->finish(publisher, upload, answer);
              // The next piece starts only after the server has confirmed this one, so pieces go
              // one at a time and in file order.
              self->sendFrom(publisher, upload, end);
            });
}

void MEVFLTRTusUpload::finish(const Publisher& publisher, const URL& upload, const Answer& answer) {
  // Forgotten before the completion is sent, so that a call started in response to it does not
  // find the finished upload.
  if (kept_) kept_->forget(setup_.endpoint, setup_.file);
  // The total is the whole file's size, even when this call sent only the rest of it.
  MEVFLTRTransferComplete done(setup_.size, answer.status, answer.body.text(), answer.headers);
  done.uploadURL = upload.absoluteString();
  publisher->sendComplete(std::move(done));
}

// --- State ---------------------------------------------------------------------------------------

void MEVFLTRTusUpload::learnExtensions(const Answer& answer) {
  const auto extensions = answer.header("Tus-Extension");
  const auto algorithms = answer.header("Tus-Checksum-Algorithm");
  std::lock_guard lock(mutex_);
  termination_ = listHolds(extensions, "termination");
  // Cleared first, so that a server offering neither algorithm gets pieces without
  // Upload-Checksum; SHA-256 wins when both are offered.
  checksum_.reset();
  if (listHolds(extensions, "checksum")) {
    if (listHolds(algorithms, "sha256")) {
      checksum_ = platform::Digest::Algorithm::sha256;
    } else if (listHolds(algorithms, "sha1")) {
      checksum_ = platform::Digest::Algorithm::sha1;
    }
  }
}

void MEVFLTRTusUpload::adopt(const URL& upload) {
  std::lock_guard lock(mutex_);
  // Set even when nothing is recorded, because further attempts of this object need it. A record
  // that cannot be written is ignored: the running upload does not depend on it.
  upload_ = upload;
  // A terminated upload is never kept: no later call may go on with it.
  if (!kept_ || terminated_) return;
  (void)kept_->remember(
      setup_.endpoint, setup_.file,
      {upload.absoluteString(), setup_.size, setup_.modified, termination_, checksum_});
}

void MEVFLTRTusUpload::startOver() {
  std::lock_guard lock(mutex_);
  upload_.reset();
  if (kept_) kept_->forget(setup_.endpoint, setup_.file);
}

// True means the failure has already been sent to the publisher, so the caller must return without
// sending anything more.
bool MEVFLTRTusUpload::failed(const Publisher& publisher, const Answer& answer) const {
  if (answer.error) {
    publisher->sendFailure(*answer.error);
    return true;
  }
  // Tested before the success range, so that an answer without an HTTP status is not reported as
  // HTTP error 0.
  if (answer.status == 0) {
    publisher->sendFailure(MEVFLTRException::transferError());
    return true;
  }
  if (isTusSuccess(answer.status)) return false;
  publisher->sendFailure(MEVFLTRException::httpError(answer.status, answer.body.text(),
                                                     answer.headers, answer.body.isTruncated()));
  return true;
}

// --- Requests ------------------------------------------------------------------------------------

URLRequest MEVFLTRTusUpload::request(const URL& url, std::string method, bool resumable) const {
  URLRequest request(url, 0, setup_.timeoutInterval);
  request.httpMethod = std::move(method);
  // The caller's headers go in first, so that the protocol's own, set here and by the steps
  // afterwards, replace any of the same name.
  for (const auto& [name, value] : setup_.headers) request.setValue(value, name);
  if (resumable) request.setValue("1.0.0", "Tus-Resumable");
  return request;
}

// "filename <base64>,key <base64>,...": the file's name first, unless the caller names it.
std::string MEVFLTRTusUpload::metadata() const {
  const auto& given = setup_.options.metadata;
  const bool named =
      std::ranges::any_of(given, [](const auto& entry) { return entry.first == "filename"; });
  std::string text;
  auto add = [&text](const std::string& key, const std::string& value) {
    if (!text.empty()) text += ',';
    text += key;
    // Base64 keeps commas, blanks and non-ASCII text out of the list: file "a.txt" with album
    // "2024" gives "filename YS50eHQ=,album MjAyNA==". An empty value leaves the key alone, with
    // no blank after it.
    if (!value.empty()) text += ' ' + base64OfText(value);
  };
  if (!named) add("filename", setup_.file.lastPathComponent());
  for (const auto& [key, value] : given) add(key, value);
  return text;
}

platform::Result<std::string> MEVFLTRTusUpload::checksumOf(platform::Digest::Algorithm algorithm,
                                                           std::int64_t offset,
                                                           std::int64_t length) const {
  auto file = setup_.fileManager->fileHandleForReading(setup_.file);
  if (!file) return platform::fail(file.error());
  if (auto sought = (*file)->seek(static_cast<std::uint64_t>(offset)); !sought) {
    return platform::fail(sought.error());
  }
  platform::Digest digest(algorithm);
  for (std::int64_t done = 0; done < length;) {
    // A read may give less than asked, so `done` advances by what came: 2.5 MiB takes at least
    // three reads, the last asking for no more than what is left.
    auto block = (*file)->read(static_cast<std::uint64_t>(std::min(checksumBlock, length - done)));
    if (!block) return platform::fail(block.error());
    // The file ended before the piece did; without this check the loop would never reach `length`.
    if (!*block || (*block)->empty()) return platform::fail(tusFileSizeChanged(setup_.file));
    digest.update(**block);
    done += static_cast<std::int64_t>((*block)->size());
  }
  return base64OfHexDigest(digest.finishHex());
}

void MEVFLTRTusUpload::exchange(const Publisher& publisher, URLRequest request, Next next) {
  auto delegate = std::make_shared<MEVFLTRTusRequestDelegate>(
      setup_.disableRedirects, setup_.fileManager, nullptr, std::move(next));
  // A session is bound to its delegate when made, and the delegate holds this request's `next`, so
  // each request has a session of its own.
  auto session = platform::net::URLSession::make(setup_.configuration, std::move(delegate));
  auto task = session->downloadTask(std::move(request));
  run(publisher, session, std::move(task));
}

void MEVFLTRTusUpload::sendPiece(const Publisher& publisher, URLRequest request,
                                 std::int64_t offset, std::int64_t length, Next next) {
  auto sent = [publisher, offset, size = setup_.size](std::int64_t totalBytesSent) {
    // The task counts from the start of its piece; adding `offset` makes progress cover the whole
    // file, so 2 MiB sent of a piece at 8 MiB reports 10 MiB.
    publisher->sendProgress(offset + totalBytesSent, size);
  };
  auto delegate = std::make_shared<MEVFLTRTusRequestDelegate>(
      setup_.disableRedirects, setup_.fileManager, std::move(sent), std::move(next));
  auto session = platform::net::URLSession::make(setup_.configuration, std::move(delegate));
  // Opened anew for every piece, through the gate; the task reads it by descriptor.
  auto file = setup_.fileManager->openForReading(setup_.file);
  // A failure to open is not reported here but passed into the task as its failed result.
  auto opened = file ? platform::Result<platform::OpenedFile>(
                           platform::OpenedFile{setup_.file, std::move(*file)})
                     : platform::Result<platform::OpenedFile>(platform::fail(file.error()));
  auto task = session->uploadTask(std::move(request), std::move(opened), offset, length);
  run(publisher, session, std::move(task));
}

void MEVFLTRTusUpload::run(const Publisher& publisher,
                           const std::shared_ptr<platform::net::URLSession>& session,
                           std::shared_ptr<platform::net::URLSessionTask> task) {
  // The task is claimed before it is resumed, so that a cancel arriving between two requests stops
  // the chain here.
  if (!publisher->claimNextTask(task)) {
    // Cancelled between two requests: the task never starts.
    session->finishTasksAndInvalidate();
    publisher->sendFailure(MEVFLTRException::cancelled());
    return;
  }
  task->resume();
  // Lets the resumed task finish while the session accepts no others, so it must come after
  // `resume`.
  session->finishTasksAndInvalidate();
  // `keep` may be unset, and calling an empty `std::function` would throw.
  if (setup_.keep) setup_.keep(session);
}

}  // namespace mev
