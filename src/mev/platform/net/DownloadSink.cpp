/*
 * Routes a download's body to one of three places: the fresh temporary file from open, a resumable
 * file, or a range target. selectBody makes the choice from the response and must run after open,
 * before the body's first write. Once range_ is set, writing, progress steps and byte counts go by
 * it instead of file_. The digest follows the bytes on the file path only.
 */
#include "mev/platform/net/DownloadSink.h"

#include "mev/platform/net/URLError.h"

namespace mev::platform::net {

DownloadSink::DownloadSink(std::shared_ptr<const FileManager> fileManager,
                           DownloadTaskOptions options)
    : fileManager_(std::move(fileManager)), options_(std::move(options)) {}

Result<void> DownloadSink::open() {
  if (!fileManager_) return fail(urlError(URLErrorCode::cannotCreateFile));
  auto file = TemporaryDownloadFile::create(fileManager_);
  if (!file) return fail(file.error());
  file_ = std::make_shared<TemporaryDownloadFile>(std::move(*file));
  return {};
}

// Any other body than a success stays in the fresh temporary file.
Result<std::shared_ptr<KeptBytesDigest>> DownloadSink::selectBody(const HTTPURLResponse& response) {
  const int status = response.statusCode();
  if (status < 200 || status > 299) return nullptr;
  if (options_.rangeTarget) {
    auto target = options_.rangeTarget(response);
    if (!target) return fail(target.error());
    // A null target is no error: the body then takes the file path below. With a target, the
    // return comes before digest_ is set, so range bytes are not digested.
    if (*target) {
      range_ = std::move(*target);
      rangeFlushed_ = std::chrono::steady_clock::now();
      return nullptr;
    }
  }
  if (options_.digest) digest_.emplace(*options_.digest);
  if (!options_.openResumableBody) return nullptr;
  const bool append = status == 206;
  std::function<std::optional<AnyError>(std::int64_t)> accept;
  if (append && options_.checkAppend) {
    // Captures the response by reference, so it must not be called after selectBody returns.
    accept = [&](std::int64_t kept) { return options_.checkAppend(response, kept); };
  }
  // The kept bytes are not read here: for a large file that would hold every other transfer.
  auto resumable =
      TemporaryDownloadFile::openResumable(options_.openResumableBody(), append, accept);
  if (!resumable) return fail(resumable.error());
  // Removed only once the resumable file is open; after a failure above, file_ is still the fresh
  // file and discard can drop it.
  file_->remove();
  file_ = std::make_shared<TemporaryDownloadFile>(std::move(*resumable));
  if (!append || !digest_) return nullptr;
  auto reader = file_->reader();
  if (!reader) return fail(reader.error());
  auto kept = std::make_shared<KeptBytesDigest>(std::move(*reader), std::move(*digest_));
  // A moved-from optional still holds a value, so it is reset. Until keptBytesDigested puts the
  // digest back, write would skip hashing; the hand-back must therefore come before the next
  // write.
  digest_.reset();
  return kept;
}

Result<std::size_t> DownloadSink::write(const std::uint8_t* bytes, std::size_t count) {
  if (range_) {
    auto taken = range_->write(bytes, count);
    if (taken) rangeBytes_ += static_cast<std::int64_t>(*taken);
    return taken;
  }
  if (digest_) digest_->update(Bytes(bytes, count));
  if (auto appended = file_->append(bytes, count); !appended) return fail(appended.error());
  return count;
}

bool DownloadSink::isFlushDue() const {
  if (!range_) return file_->isFlushDue();
  // Without new bytes no step is due, however much time has passed.
  if (rangeBytes_ == rangeStepped_) return false;
  return rangeBytes_ - rangeStepped_ >= TemporaryDownloadFile::stepBytes ||
         std::chrono::steady_clock::now() - rangeFlushed_ >= TemporaryDownloadFile::flushInterval;
}

Result<void> DownloadSink::flush() {
  if (range_) {
    // No file is flushed here: the step only restarts the byte and time counts that isFlushDue
    // compares.
    rangeStepped_ = rangeBytes_;
    rangeFlushed_ = std::chrono::steady_clock::now();
    return {};
  }
  auto flushed = file_->flush();
  if (!flushed) return fail(flushed.error());
  return {};
}

void DownloadSink::discard() {
  if (file_) file_->remove();
}

std::optional<std::string> DownloadSink::finishDigest() {
  // Empty when no digest was asked for, the answer was no success, or a range target took the
  // body.
  if (!digest_) return std::nullopt;
  return digest_->finishHex();
}

}  // namespace mev::platform::net
