/*
 * Answers the tus upload protocol from memory, so that tests can look at what arrived and make
 * chosen requests fail. A routed request enters `answer`, which holds `mutex_` throughout, deals
 * with the method and hands creation to `create` and data to `patch`. Those two change `uploads_`,
 * and `faults_` decides whether a PATCH goes wrong. Test threads set faults and look at uploads
 * under the same mutex, and `waitForUpload` sleeps until an answer wakes it.
 */
#include "TusServer.h"

#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/Digest.h"

namespace mev::testing {

namespace {

// Bounds the routes set up and taken down as well as the uploads `create` accepts, so a Location
// never names a number without a route. The fifth POST gets 507.
constexpr int mostUploads = 4;

std::optional<platform::Digest::Algorithm> algorithmOf(const std::string& name) {
  if (name == "sha1") return platform::Digest::Algorithm::sha1;
  if (name == "sha256") return platform::Digest::Algorithm::sha256;
  return std::nullopt;
}

std::string base64Digest(platform::Digest::Algorithm algorithm, const std::string& bytes) {
  platform::Digest digest(algorithm);
  digest.update(platform::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const std::string hex = digest.finishHex();
  platform::Data raw;
  // The digest comes as hex, but Upload-Checksum carries base64 of the raw bytes, so each pair of
  // digits becomes one byte again: "ff" gives 255.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    raw.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return platform::base64Encode(raw);
}

}  // namespace

TusServer::TusServer(HttpTestServer& server, std::string extensions, std::string algorithms)
    : server_(server), extensions_(std::move(extensions)), algorithms_(std::move(algorithms)) {
  // Holds `this`, which is why the destructor has to replace each of these routes.
  auto handler = [this](const Request& request) { return answer(request); };
  server_.route("/files/", handler);
  for (int number = 1; number <= mostUploads; ++number) {
    server_.route("/files/" + std::to_string(number), handler);
  }
}

TusServer::~TusServer() {
  server_.route("/files/", Response::text(404, ""));
  for (int number = 1; number <= mostUploads; ++number) {
    server_.route("/files/" + std::to_string(number), Response::text(404, ""));
  }
  // A handler that got in before the routes changed ends before the state goes.
  std::lock_guard lock(mutex_);
}

bool TusServer::waitForUpload(int number, const std::function<bool(const Upload&)>& holds,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so a state already reached returns at once.
  // `holds` runs with `mutex_` held and must not call members that lock it, such as `upload`, or
  // it would deadlock.
  return answered_.wait_for(lock, timeout, [&] {
    auto found = uploads_.find(number);
    return found != uploads_.end() && holds(found->second);
  });
}

TusServer::Upload TusServer::upload(int number) const {
  std::lock_guard lock(mutex_);
  auto found = uploads_.find(number);
  // An unknown number gives an empty Upload with length 0 instead of failing.
  return found == uploads_.end() ? Upload{} : found->second;
}

std::size_t TusServer::uploadCount() const {
  std::lock_guard lock(mutex_);
  // Deleted uploads still count, as their entries are only marked.
  return uploads_.size();
}

std::vector<std::string> TusServer::methods() const {
  std::vector<std::string> methods;
  for (const auto& request : server_.requests()) methods.push_back(request.method);
  return methods;
}

void TusServer::cutNextPatchAfter(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  faults_.cutAfter = bytes;
}

void TusServer::stallNextPatch() {
  std::lock_guard lock(mutex_);
  faults_.stallNextPatch = true;
}

void TusServer::refuseChecksums(int patches) {
  std::lock_guard lock(mutex_);
  faults_.refuseChecksums = patches;
}

void TusServer::answerOffset(std::int64_t offset) {
  std::lock_guard lock(mutex_);
  // Stays in force for later PATCHes; `patch` uses up the other faults but doesn't clear this one.
  faults_.wrongOffset = offset;
}

TusServer::Response TusServer::answer(const Request& request) {
  std::lock_guard lock(mutex_);
  // Told while the lock is still held, whatever the answer: the server may end right after.
  struct Answered {
    std::condition_variable& waiters;
    // `answered` is declared after `lock` and so destroyed before it, on whichever return is
    // taken.
    ~Answered() { waiters.notify_all(); }
  } answered{answered_};
  // Comes before the version check because tus exempts OPTIONS from the Tus-Resumable header.
  if (request.method == "OPTIONS") {
    return Response::text(204, "")
        .header("Tus-Resumable", "1.0.0")
        .header("Tus-Version", "1.0.0")
        .header("Tus-Extension", extensions_)
        .header("Tus-Checksum-Algorithm", algorithms_);
  }
  if (request.header("Tus-Resumable") != "1.0.0") return Response::text(412, "no Tus-Resumable");
  if (request.path == "/files/") {
    return request.method == "POST" ? create(request) : Response::text(405, "");
  }
  // "/files/3" gives 3. `stoi` would throw on a path without a number, so "/files/" has to be
  // dealt with above.
  auto found = uploads_.find(std::stoi(request.path.substr(request.path.rfind('/') + 1)));
  if (found == uploads_.end() || found->second.deleted) return Response::text(404, "");
  Upload& upload = found->second;
  if (request.method == "HEAD")
    return offsetAnswer(200, upload).header("Cache-Control", "no-store");
  if (request.method == "PATCH") return patch(upload, request);
  if (request.method == "DELETE") {
    // Marked, not erased: `create` numbers by the size of the map, and tests wait for this flag.
    upload.deleted = true;
    return Response::text(204, "").header("Tus-Resumable", "1.0.0");
  }
  return Response::text(405, "");
}

TusServer::Response TusServer::create(const Request& request) {
  // The first upload is 1. The number is new only as long as entries are never removed.
  const int number = static_cast<int>(uploads_.size()) + 1;
  if (number > mostUploads) return Response::text(507, "full");
  Upload upload;
  upload.length = std::stoll(request.header("Upload-Length").value_or("-1"));
  upload.metadata = request.header("Upload-Metadata").value_or("");
  uploads_[number] = upload;
  return Response::text(201, "")
      .header("Tus-Resumable", "1.0.0")
      .header("Location", "/files/" + std::to_string(number));
}

TusServer::Response TusServer::patch(Upload& upload, const Request& request) {
  const auto offset = std::stoll(request.header("Upload-Offset").value_or("-1"));
  if (request.header("Content-Type") != "application/offset+octet-stream") {
    return Response::text(415, "");
  }
  // A missing Upload-Offset became -1, which matches no size, so it ends here too. Requests
  // refused up to this point use up no fault.
  if (offset != static_cast<std::int64_t>(upload.bytes.size())) return offsetAnswer(409, upload);
  const std::string body = request.bodyContents();
  // A stalled or refused PATCH returns before anything is stored, so a later HEAD still gives the
  // old offset.
  if (faults_.stallNextPatch) {
    faults_.stallNextPatch = false;
    return Response::silence();
  }
  if (faults_.refuseChecksums > 0) {
    --faults_.refuseChecksums;
    return Response::text(460, "checksum mismatch");
  }
  if (auto checksum = request.header("Upload-Checksum")) {
    const auto blank = checksum->find(' ');
    auto algorithm = algorithmOf(checksum->substr(0, blank));
    if (!algorithm) return Response::text(400, "unsupported checksum");
    if (base64Digest(*algorithm, body) != checksum->substr(blank + 1)) {
      return Response::text(460, "checksum mismatch");
    }
  }
  if (faults_.cutAfter) {
    // With a cut after 20000, a body of 50000 leaves 20000 bytes stored, and the next HEAD reports
    // that offset. A shorter body is kept whole.
    upload.bytes += body.substr(0, *faults_.cutAfter);
    faults_.cutAfter.reset();
    // Status 200 because a 204 has no body, and the cut needs a body to break off in.
    Response cut = offsetAnswer(200, upload);
    cut.body = "cut before this";
    cut.closeAfterBodyBytes = 0;
    return cut;
  }
  upload.bytes += body;
  Response answer = offsetAnswer(204, upload);
  if (faults_.wrongOffset) {
    // The bytes are already stored; only the offset told is wrong. The answer is built anew
    // because the first one already carries the true Upload-Offset.
    answer = Response::text(204, "").header("Tus-Resumable", "1.0.0");
    answer.header("Upload-Offset", std::to_string(*faults_.wrongOffset));
  }
  return answer;
}

TusServer::Response TusServer::offsetAnswer(int status, const Upload& upload) const {
  // The offset is the number of bytes held, so it can't drift from the content.
  return Response::text(status, "")
      .header("Tus-Resumable", "1.0.0")
      .header("Upload-Offset", std::to_string(upload.bytes.size()))
      .header("Upload-Length", std::to_string(upload.length));
}

}  // namespace mev::testing
