#include "mev/MEVFileTransferLib/Delegates/MEVFLTRControlledDownloadDelegate.h"

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/FileHandle.h"

#include <variant>

namespace mev {

namespace {

constexpr std::uint64_t digestBlock = 1 << 20;

}  // namespace

void MEVFLTRControlledDownloadDelegate::didWriteData(
    platform::net::URLSession& /*session*/, platform::net::URLSessionDownloadTask& downloadTask,
    std::int64_t /*bytesWritten*/, std::int64_t totalBytesWritten,
    std::int64_t totalBytesExpectedToWrite) {
  auto response = downloadTask.response();
  if (!response || !isSuccess(response->statusCode())) {
    this->totalBytesWritten = totalBytesWritten;
    return;
  }
  // The record is written as soon as bytes arrive, so that even a host that is killed leaves
  // partial data the next start can resume.
  if (resume_ && !recorded_) {
    recorded_ = true;
    recordPartialData(*response);
  }
  // Progress counts the whole file: the kept bytes and the rest that this answer brings.
  offset_ = isResumedAnswer(*response) ? resume_->keptBytes : 0;
  this->totalBytesWritten = offset_ + totalBytesWritten;
  const std::int64_t expected =
      totalBytesExpectedToWrite < 0 ? -1 : offset_ + totalBytesExpectedToWrite;
  publisher->sendProgress(this->totalBytesWritten, expected);
}

void MEVFLTRControlledDownloadDelegate::didFinishDownloadingTo(
    platform::net::URLSession& /*session*/, platform::net::URLSessionDownloadTask& downloadTask,
    const platform::URL& location) {
  auto response = downloadTask.response();
  const int status = response ? response->statusCode() : 0;
  Headers headers = response ? textHeaders(*response) : Headers{};
  const auto verdict = response ? verdictOn(*response) : MEVFLTRResumedAnswer::Verdict::other;
  if (verdict == MEVFLTRResumedAnswer::Verdict::keptIsWhole) {
    return finishWithKeptBytes(downloadTask, status, std::move(headers), location);
  }
  if (verdict == MEVFLTRResumedAnswer::Verdict::startOver) return startOver(location);
  if (response && !isSuccess(status))
    return failWithHttpError(status, std::move(headers), location);
  if (response && status == 206 && !isResumedAnswer(*response)) {
    // Bytes of some other range were appended: nothing of it can be trusted.
    return failAndDrop(MEVFLTRException::transferError(), location);
  }
  // A body that ended short of its range, or ran past it, left a file of the wrong length.
  if (response && isResumedAnswer(*response) &&
      !MEVFLTRResumedAnswer::bodyEnds(*response, sizeOf(location))) {
    return startOver(location);
  }
  if (auto mismatch = checksumFailure(downloadTask.bodyDigest())) {
    return failAndDrop(*mismatch, location);
  }
  placeFile(status, std::move(headers), location);
}

void MEVFLTRControlledDownloadDelegate::didCompleteWithError(
    platform::net::URLSession& /*session*/, platform::net::URLSessionTask& task,
    std::optional<platform::AnyError> error) {
  if (errorHandled) return;
  // The answer was refused before its first byte was kept.
  auto response = task.response();
  if (error && response && !task.isCancelled() &&
      verdictOn(*response) == MEVFLTRResumedAnswer::Verdict::startOver) {
    return startOver(std::nullopt);
  }
  if (error && resume_) keepForResume(task);
  handleCompletion(task, error, std::nullopt);
}

// --- Answers to a resumed request --------------------------------------------------------------

MEVFLTRResumedAnswer::Verdict MEVFLTRControlledDownloadDelegate::verdictOn(
    const platform::net::HTTPURLResponse& response) const {
  if (!resume_ || resume_->keptBytes <= 0) return MEVFLTRResumedAnswer::Verdict::other;
  return MEVFLTRResumedAnswer(resume_->keptBytes, resume_->keptTotal, resume_->keptValidator)
      .judge(response);
}

bool MEVFLTRControlledDownloadDelegate::isResumedAnswer(
    const platform::net::HTTPURLResponse& response) const {
  return verdictOn(response) == MEVFLTRResumedAnswer::Verdict::appends;
}

std::int64_t MEVFLTRControlledDownloadDelegate::sizeOf(const platform::URL& file) const {
  auto attributes = fileManager->attributesOfItem(file);
  if (!attributes) return -1;
  auto size = attributes->find(platform::FileAttributeKey::size);
  if (size == attributes->end()) return -1;
  const auto* bytes = std::get_if<std::int64_t>(&size->second);
  return bytes ? *bytes : -1;
}

// --- Checking ----------------------------------------------------------------------------------

std::optional<MEVFLTRException> MEVFLTRControlledDownloadDelegate::checksumFailure(
    std::optional<std::string> actual) const {
  if (!checksum_) return std::nullopt;
  std::string digest = actual.value_or("");
  if (digest == checksum_->value) return std::nullopt;
  return MEVFLTRException::checksumMismatch(checksum_->value, std::move(digest));
}

// Read in blocks, each after a look at the task: a cancel stops even a digest of many GiB.
std::optional<std::string> MEVFLTRControlledDownloadDelegate::digestOfKeptBytes(
    const platform::net::URLSessionTask& task) const {
  auto file = fileManager->fileHandleForReading(resume_->partials->dataFile(destinationURL));
  if (!file) return std::nullopt;
  platform::Digest digest(checksum_->algorithm);
  platform::Data block;
  for (;;) {
    if (task.isCancelled()) return std::nullopt;
    auto more = (*file)->readInto(block, digestBlock);
    if (!more) return std::nullopt;
    if (!*more || block.empty()) break;
    digest.update(block);
  }
  return digest.finishHex();
}

// --- The end -----------------------------------------------------------------------------------

void MEVFLTRControlledDownloadDelegate::finishWithKeptBytes(
    const platform::net::URLSessionTask& task, int status, Headers headers,
    const platform::URL& answerBody) {
  // The 416's own body is of no use; it goes before the result, as every temporary file does.
  (void)fileManager->removeItem(answerBody);
  const platform::URL kept = resume_->partials->dataFile(destinationURL);
  if (checksum_) {
    auto digest = digestOfKeptBytes(task);
    if (task.isCancelled()) {
      errorHandled = true;
      return publisher->sendFailure(MEVFLTRException::cancelled());
    }
    if (auto mismatch = checksumFailure(std::move(digest))) return failAndDrop(*mismatch, kept);
  }
  totalBytesWritten = resume_->keptBytes;
  placeFile(status, std::move(headers), kept);
}

void MEVFLTRControlledDownloadDelegate::startOver(std::optional<platform::URL> location) {
  errorHandled = true;
  if (location) (void)fileManager->removeItem(*location);
  resume_->partials->discard(destinationURL);
  publisher->sendStartOver();
}

void MEVFLTRControlledDownloadDelegate::placeFile(int status, Headers headers,
                                                  const platform::URL& location) {
  errorHandled = true;
  if (!publisher->claimSuccess()) {
    // Cancelled: what was kept stays for a later resume, as after any cancel.
    publisher->sendFailure(MEVFLTRException::cancelled());
    return;
  }
  // A file with a second name would make the destination that other file.
  if (resume_ && resume_->partials->hasOtherNames(location)) {
    return failAndDrop(MEVFLTRException::transferError(), location);
  }
  if (auto moved = fileManager->moveItem(location, destinationURL,
                                         platform::ExistingDestination::replaceFile);
      !moved) {
    if (resume_) resume_->partials->discard(destinationURL);
    publisher->sendFailure(moved.error());
    return;
  }
  // The record goes before the result, so a caller that sees the result sees no partial data.
  if (resume_) resume_->partials->forget(destinationURL);
  publisher->sendSuccess(totalBytesWritten, status, std::nullopt, std::move(headers));
}

void MEVFLTRControlledDownloadDelegate::failAndDrop(const platform::AnyError& error,
                                                    const platform::URL& location) {
  errorHandled = true;
  (void)fileManager->removeItem(location);
  if (resume_) resume_->partials->discard(destinationURL);
  publisher->sendFailure(error);
}

// The validator that the data file's bytes are kept under: the answer's own, or for a resumed
// answer without one the validator it was asked with.
std::optional<std::string> MEVFLTRControlledDownloadDelegate::validatorFor(
    const platform::net::HTTPURLResponse& response) const {
  auto validator = MEVFLTRPartialDownloads::validatorOf(response.headerFields());
  if (!validator && isResumedAnswer(response)) validator = resume_->keptValidator;
  return validator;
}

bool MEVFLTRControlledDownloadDelegate::recordPartialData(
    const platform::net::HTTPURLResponse& response) const {
  auto validator = validatorFor(response);
  return validator && resume_->partials
                          ->remember(resume_->serverURL, destinationURL, *validator,
                                     MEVFLTRResumedAnswer::totalOf(response))
                          .has_value();
}

// What this attempt's body left in the data file stays, under the validator of its answer; a
// body without one cannot be resumed safely. An attempt that got no success answer wrote nothing
// there, and what was kept before stays as it was.
void MEVFLTRControlledDownloadDelegate::keepForResume(const platform::net::URLSessionTask& task) {
  auto response = task.response();
  if (!response || !isSuccess(response->statusCode())) return;
  if (!recordPartialData(*response)) resume_->partials->discard(destinationURL);
}

}  // namespace mev
