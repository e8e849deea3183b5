#include "mev/MEVFileTransferLib/Delegates/MEVFLTRControlledDownloadDelegate.h"

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/foundation/Digest.h"
#include "mev/foundation/FileHandle.h"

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
  if (response && resume_ && keptIsWholeFile(*response)) {
    return finishWithKeptBytes(status, std::move(headers), location);
  }
  if (response && !isSuccess(status))
    return failWithHttpError(status, std::move(headers), location);
  if (response && status == 206 && !isResumedAnswer(*response)) {
    // Bytes of some other range were appended: nothing of it can be trusted.
    return failAndDrop(MEVFLTRException::transferError(), location);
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
  if (error && resume_) keepForResume(task);
  handleCompletion(task, error, std::nullopt);
}

// --- Answers to a resumed request --------------------------------------------------------------

bool MEVFLTRControlledDownloadDelegate::isResumedAnswer(
    const platform::net::HTTPURLResponse& response) const {
  if (!resume_ || resume_->keptBytes <= 0 || response.statusCode() != 206) return false;
  auto range = response.value("Content-Range");
  return range && range->starts_with("bytes " + std::to_string(resume_->keptBytes) + "-");
}

bool MEVFLTRControlledDownloadDelegate::keptIsWholeFile(
    const platform::net::HTTPURLResponse& response) const {
  if (resume_->keptBytes <= 0 || response.statusCode() != 416) return false;
  auto range = response.value("Content-Range");
  return range && *range == "bytes */" + std::to_string(resume_->keptBytes);
}

// --- Checking ----------------------------------------------------------------------------------

std::optional<MEVFLTRException> MEVFLTRControlledDownloadDelegate::checksumFailure(
    std::optional<std::string> actual) const {
  if (!checksum_) return std::nullopt;
  std::string digest = actual.value_or("");
  if (digest == checksum_->value) return std::nullopt;
  return MEVFLTRException::checksumMismatch(checksum_->value, std::move(digest));
}

std::optional<std::string> MEVFLTRControlledDownloadDelegate::digestOfKeptBytes() const {
  auto file = platform::FileHandle::forReadingFrom(resume_->partials->dataFile(destinationURL));
  if (!file) return std::nullopt;
  platform::Digest digest(checksum_->algorithm);
  for (;;) {
    auto block = (*file)->read(digestBlock);
    if (!block) return std::nullopt;
    if (!*block || (*block)->empty()) break;
    digest.update(**block);
  }
  return digest.finishHex();
}

// --- The end -----------------------------------------------------------------------------------

void MEVFLTRControlledDownloadDelegate::finishWithKeptBytes(int status, Headers headers,
                                                            const platform::URL& answerBody) {
  // The 416's own body is of no use; it goes before the result, as every temporary file does.
  (void)fileManager->removeItem(answerBody);
  const platform::URL kept = resume_->partials->dataFile(destinationURL);
  if (checksum_) {
    if (auto mismatch = checksumFailure(digestOfKeptBytes())) return failAndDrop(*mismatch, kept);
  }
  totalBytesWritten = resume_->keptBytes;
  placeFile(status, std::move(headers), kept);
}

void MEVFLTRControlledDownloadDelegate::placeFile(int status, Headers headers,
                                                  const platform::URL& location) {
  errorHandled = true;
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
  return validator &&
         resume_->partials->remember(resume_->serverURL, destinationURL, *validator).has_value();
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
