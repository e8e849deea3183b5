#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRDoneRanges.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// The partial data of resumable downloads, in the container's temporary directory: for each
/// destination one data file with the bytes received so far and one record naming the URL, the
/// destination and the response's validator (strong ETag, else Last-Modified):
///
///   tmp/MEVPartial_<key>.data     the bytes
///   tmp/MEVPartial_<key>.meta     "MEVPartial 1\nurl <url>\ndestination <file URL>\nvalidator
///   <v>\n" and, when the answer told the file's size, "total <n>\n"
///
/// A segmented download keeps its file, allocated at full length, and the ranges done in it apart
/// from these, so that neither is ever read as the other:
///
///   tmp/MEVPartial_<key>.segments the file, its ranges written where they belong
///   tmp/MEVPartial_<key>.ranges   "MEVSegments 1\nurl <url>\ndestination <file URL>\n" and the
///                                 text of its `MEVFLTRDoneRanges`
///
/// `<key>` is taken from a digest of the destination's URL, so the files a record stands for are
/// always these two: a record never names a path, and a record that does not read back exactly
/// (damaged, foreign, another URL) is removed with its data instead of being used.
///
///   auto kept = partials.resumable(url, destination);  // => {bytes: 4096, validator: "\"v1\""}
///   partials.remember(url, destination, "\"v1\"");     // after an attempt ends without success
///   partials.discard(destination);                     // success, restart, or no "resume"
///   partials.removeOlderThan(7 * 24 * 3600.0, now);
///
/// Every file is reached through the file manager.
/// Thread rules: no state of its own; transfers of different destinations may use it at once.
class MEVFLTRPartialDownloads {
 public:
  struct Kept {
    std::int64_t bytes = 0;
    std::string validator;
    /// The size of the whole file, when the answer that brought the bytes told it.
    std::optional<std::int64_t> total;
  };

  explicit MEVFLTRPartialDownloads(std::shared_ptr<const platform::FileManager> fileManager);

  /// The data file of `destination` (it may not exist yet).
  [[nodiscard]] platform::URL dataFile(const platform::URL& destination) const;
  /// What is kept for `destination` from a download of `url`; absent when nothing usable is (a
  /// record of another URL, a damaged one, one without data, or data that is a link, has other
  /// names, or is longer than the recorded total is removed on the way).
  [[nodiscard]] std::optional<Kept> resumable(const platform::URL& url,
                                              const platform::URL& destination) const;
  /// Records that the data file of `destination` holds the start of `url`'s body with `validator`.
  [[nodiscard]] platform::Result<void> remember(
      const platform::URL& url, const platform::URL& destination, const std::string& validator,
      std::optional<std::int64_t> total = std::nullopt) const;
  /// The file of a segmented download to `destination` (it may not exist yet).
  [[nodiscard]] platform::URL segmentsFile(const platform::URL& destination) const;
  /// The ranges a segmented download of `url` has done in `segmentsFile(destination)`; absent
  /// when nothing usable is kept (a damaged or foreign record, or a file of another length, a
  /// link or one with other names is removed on the way).
  [[nodiscard]] std::optional<MEVFLTRDoneRanges> keptRanges(const platform::URL& url,
                                                            const platform::URL& destination) const;
  /// Records the ranges done in `segmentsFile(destination)`.
  [[nodiscard]] platform::Result<void> rememberRanges(const platform::URL& url,
                                                      const platform::URL& destination,
                                                      const MEVFLTRDoneRanges& done) const;
  /// Whether the file at `file` has names besides this one (hard links), by its descriptor.
  [[nodiscard]] bool hasOtherNames(const platform::URL& file) const;
  /// Removes the records and the data of `destination`, a segmented download's too.
  void discard(const platform::URL& destination) const;
  /// Removes the records only (their data has been moved into place).
  void forget(const platform::URL& destination) const;
  /// Removes every partial file last changed more than `ageSeconds` before `nowSecondsSince1970`.
  void removeOlderThan(double ageSeconds, double nowSecondsSince1970) const;
  /// Removes the transport's temporary body files ("MEVDownload_*.tmp") last changed before
  /// `startedSecondsSince1970`, the start of this process: a host stopped by force left them, and
  /// no running transfer writes them.
  void removeAbandonedBodies(double startedSecondsSince1970) const;

  /// The validator of a response's header fields: a strong ETag, else Last-Modified; absent
  /// when it has neither (its partial data cannot be resumed safely).
  ///   {"ETag": "\"v1\""} => "\"v1\"";  {"ETag": "W/\"v1\"", "Last-Modified": d} => d
  template <class Fields>
  static std::optional<std::string> validatorOf(const Fields& headerFields);

 private:
  platform::URL recordFile(const platform::URL& destination) const;
  std::string key(const platform::URL& destination) const;
  /// Removes the temporary directory's files named `namePrefix`…`nameSuffix` ("." for any) that
  /// were last changed before `secondsSince1970`.
  void removeChangedBefore(std::string_view namePrefix, std::string_view nameSuffix,
                           double secondsSince1970) const;

  std::shared_ptr<const platform::FileManager> fileManager_;
};

template <class Fields>
std::optional<std::string> MEVFLTRPartialDownloads::validatorOf(const Fields& headerFields) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::optional<std::string> lastModified;
  for (const auto& [name, value] : headerFields) {
    const std::string field = lower(name);
    if (field == "etag" && !value.empty() && !value.starts_with("W/")) return value;
    if (field == "last-modified" && !value.empty()) lastModified = value;
  }
  return lastModified;
}

}  // namespace mev
