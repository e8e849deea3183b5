/*
 * Keeps unfinished downloads in the temporary directory in two forms: one file filled from the
 * start (.data) with its record (.meta), and one filled in segments (.segments) with its record
 * (.ranges). The four names share a key made from the destination. remember and rememberRanges
 * write the records; resumable and keptRanges check record and data together and hand back the
 * state, or remove what cannot be used. forget drops the records, discard drops everything of one
 * destination, and two sweeps remove leftovers by date.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRPartialDownloads.h"

#include <charconv>
#include <string_view>
#include <variant>
#include <vector>

#include "mev/platform/foundation/Digest.h"

namespace mev {

namespace {

constexpr std::string_view prefix = "MEVPartial_";
// The transport's temporary body files of downloads (the net layer names them so).
constexpr std::string_view bodyPrefix = "MEVDownload_";
constexpr std::string_view magic = "MEVPartial 1";
constexpr std::string_view segmentsMagic = "MEVSegments 1\n";
// A record is a few lines; anything larger is not one of ours.
constexpr std::int64_t largestRecord = 64 * 1024;

struct Record {
  std::string url;
  std::string destination;
  std::string validator;
  std::optional<std::int64_t> total;
};

std::string recordText(const Record& record) {
  // parseRecord reads these lines by position, so both must change together. The total stands
  // last, so leaving it out moves no other line.
  std::string text = std::string(magic) + "\nurl " + record.url + "\ndestination " +
                     record.destination + "\nvalidator " + record.validator + "\n";
  if (record.total) text += "total " + std::to_string(*record.total) + "\n";
  return text;
}

std::optional<std::int64_t> totalOf(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The value of line `name` ("name value"), or absent when the line reads otherwise.
std::optional<std::string> field(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ' ') {
    return std::nullopt;
  }
  return std::string(line.substr(name.size() + 1));
}

std::optional<Record> parseRecord(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends with a line feed
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // Records written before the total was kept have four lines.
  if ((lines.size() != 4 && lines.size() != 5) || lines[0] != magic) return std::nullopt;
  auto url = field(lines[1], "url");
  auto destination = field(lines[2], "destination");
  auto validator = field(lines[3], "validator");
  if (!url || !destination || !validator) return std::nullopt;
  Record record{std::move(*url), std::move(*destination), std::move(*validator), std::nullopt};
  if (lines.size() == 5) {
    auto total = field(lines[4], "total");
    // A fifth line that is not a proper total refuses the whole record; it is not taken for a
    // record without a total.
    record.total = total ? totalOf(*total) : std::nullopt;
    if (!record.total) return std::nullopt;
  }
  return record;
}

std::optional<std::int64_t> integerAttribute(const platform::FileAttributes& attributes,
                                             platform::FileAttributeKey key) {
  auto found = attributes.find(key);
  if (found == attributes.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::int64_t>(&found->second)) return *value;
  return std::nullopt;
}

bool isRegularFile(const platform::FileAttributes& attributes) {
  auto found = attributes.find(platform::FileAttributeKey::type);
  if (found == attributes.end()) return false;
  const auto* type = std::get_if<std::string>(&found->second);
  return type && *type == platform::fileTypeRegular;
}

}  // namespace

MEVFLTRPartialDownloads::MEVFLTRPartialDownloads(
    std::shared_ptr<const platform::FileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

platform::URL MEVFLTRPartialDownloads::dataFile(const platform::URL& destination) const {
  return fileManager_->temporaryDirectory().appendingPathComponent(std::string(prefix) +
                                                                   key(destination) + ".data");
}

platform::URL MEVFLTRPartialDownloads::recordFile(const platform::URL& destination) const {
  return fileManager_->temporaryDirectory().appendingPathComponent(std::string(prefix) +
                                                                   key(destination) + ".meta");
}

// The first 32 hex digits of the SHA-256 of the destination's URL. Two destinations that met in
// the same shortened key would still be told apart, since the records hold the full URL and both
// readers compare it.
std::string MEVFLTRPartialDownloads::key(const platform::URL& destination) const {
  platform::Digest digest(platform::Digest::Algorithm::sha256);
  const std::string text = destination.absoluteString();
  digest.update(platform::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return digest.finishHex().substr(0, 32);
}

// Looks at the record first and then at the data. Without a record just .data is removed, so the
// segmented form of the same destination survives; a failed check of an existing record goes to
// `discard`, which removes both forms.
std::optional<MEVFLTRPartialDownloads::Kept> MEVFLTRPartialDownloads::resumable(
    const platform::URL& url, const platform::URL& destination) const {
  const platform::URL record = recordFile(destination);
  auto recordAttributes = fileManager_->attributesOfItem(record);
  if (!recordAttributes) {
    (void)fileManager_->removeItem(dataFile(destination));  // data without a record is no use
    return std::nullopt;
  }
  std::optional<Record> read;
  const auto size = integerAttribute(*recordAttributes, platform::FileAttributeKey::size);
  if (isRegularFile(*recordAttributes) && size && *size <= largestRecord) {
    if (auto bytes = fileManager_->contentsOf(record)) {
      read = parseRecord(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
  }
  // A link standing in for the data is never written through or moved into place, nor is a
  // file with other names: it would change some other file.
  const bool linked = fileManager_->symbolicLinkExists(dataFile(destination)) ||
                      hasOtherNames(dataFile(destination));
  auto data = fileManager_->attributesOfItem(dataFile(destination));
  // Stays 0 when the data is missing, not a regular file or without a size, and 0 is refused below
  // because there is nothing to resume from.
  std::int64_t kept = 0;
  if (data && isRegularFile(*data)) {
    kept = integerAttribute(*data, platform::FileAttributeKey::size).value_or(0);
  }
  // More than the whole file cannot be the start of it.
  const bool tooLong = read && read->total && kept > *read->total;
  // `!read` has to come first, as later tests look inside it. With a total of 1000, 1001 kept
  // bytes are tooLong while 1000 pass, so the result may describe a file that already has its full
  // length.
  if (!read || linked || tooLong || read->url != url.absoluteString() ||
      read->destination != destination.absoluteString() || read->validator.empty() || kept <= 0) {
    discard(destination);
    return std::nullopt;
  }
  return Kept{kept, std::move(read->validator), read->total};
}

platform::URL MEVFLTRPartialDownloads::segmentsFile(const platform::URL& destination) const {
  return fileManager_->temporaryDirectory().appendingPathComponent(std::string(prefix) +
                                                                   key(destination) + ".segments");
}

// The segmented counterpart of `resumable`: a missing record removes just .segments, while a
// failed check discards both forms.
std::optional<MEVFLTRDoneRanges> MEVFLTRPartialDownloads::keptRanges(
    const platform::URL& url, const platform::URL& destination) const {
  const platform::URL record = fileManager_->temporaryDirectory().appendingPathComponent(
      std::string(prefix) + key(destination) + ".ranges");
  auto recordAttributes = fileManager_->attributesOfItem(record);
  if (!recordAttributes) {
    (void)fileManager_->removeItem(segmentsFile(destination));
    return std::nullopt;
  }
  std::optional<MEVFLTRDoneRanges> done;
  const auto size = integerAttribute(*recordAttributes, platform::FileAttributeKey::size);
  if (isRegularFile(*recordAttributes) && size && *size <= largestRecord) {
    if (auto bytes = fileManager_->contentsOf(record)) {
      std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      const std::string head = std::string(segmentsMagic) + "url " + url.absoluteString() +
                               "\ndestination " + destination.absoluteString() + "\n";
      // The magic, URL and destination are compared as one block, so a record of another source or
      // destination leaves `done` empty. The rest of the text is left to MEVFLTRDoneRanges::parse.
      if (text.starts_with(head)) done = MEVFLTRDoneRanges::parse(text.substr(head.size()));
    }
  }
  const platform::URL file = segmentsFile(destination);
  auto data = fileManager_->attributesOfItem(file);
  // The file must have exactly the total size even while ranges are missing: with 0-400 of 1000
  // done it still has to be 1000 bytes long. Progress is known from the ranges alone. `done` and
  // `data` come first because the later tests look inside them.
  const bool usable = done && data && isRegularFile(*data) &&
                      !fileManager_->symbolicLinkExists(file) && !hasOtherNames(file) &&
                      integerAttribute(*data, platform::FileAttributeKey::size) == done->total();
  if (!usable) {
    discard(destination);
    return std::nullopt;
  }
  return done;
}

// Writes the same head that keptRanges builds for its comparison. The bytes of a range have to be
// in the segments file before it is recorded, because keptRanges takes the ranges as they stand
// and never looks at the content.
platform::Result<void> MEVFLTRPartialDownloads::rememberRanges(
    const platform::URL& url, const platform::URL& destination,
    const MEVFLTRDoneRanges& done) const {
  const std::string text = std::string(segmentsMagic) + "url " + url.absoluteString() +
                           "\ndestination " + destination.absoluteString() + "\n" + done.text();
  return fileManager_->write(
      platform::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      fileManager_->temporaryDirectory().appendingPathComponent(std::string(prefix) +
                                                                key(destination) + ".ranges"));
}

// A link count other than 1 means further hard links. A file that cannot be opened gives false,
// which leaves a missing one to the callers' attribute checks; a count that cannot be read gives
// true, so the data is then not used.
bool MEVFLTRPartialDownloads::hasOtherNames(const platform::URL& file) const {
  auto opened = fileManager_->openFile(file, platform::FileAccessMode::read);
  if (!opened) return false;
  auto links = (*opened)->linkCount();
  return !links || *links != 1;
}

platform::Result<void> MEVFLTRPartialDownloads::remember(const platform::URL& url,
                                                         const platform::URL& destination,
                                                         const std::string& validator,
                                                         std::optional<std::int64_t> total) const {
  const std::string text =
      recordText({url.absoluteString(), destination.absoluteString(), validator, total});
  return fileManager_->write(
      platform::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      recordFile(destination));
}

void MEVFLTRPartialDownloads::discard(const platform::URL& destination) const {
  // Every download that does not resume comes here: the destination is digested once.
  const platform::URL directory = fileManager_->temporaryDirectory();
  const std::string name = std::string(prefix) + key(destination);
  // Each suffix used for a kept file has to be listed here, or that file would stay behind.
  // Results are ignored because some of the four may not exist.
  for (const char* suffix : {".meta", ".data", ".ranges", ".segments"}) {
    (void)fileManager_->removeItem(directory.appendingPathComponent(name + suffix));
  }
}

// The data files stay. One that is still there later is removed by the next `resumable` or
// `keptRanges`, which finds no record for it.
void MEVFLTRPartialDownloads::forget(const platform::URL& destination) const {
  (void)fileManager_->removeItem(recordFile(destination));
  (void)fileManager_->removeItem(fileManager_->temporaryDirectory().appendingPathComponent(
      std::string(prefix) + key(destination) + ".ranges"));
}

void MEVFLTRPartialDownloads::removeOlderThan(double ageSeconds, double nowSecondsSince1970) const {
  // The "." stands for any ending, so records and data are swept alike, each by its own date. If
  // one of a pair goes first, the next `resumable` or `keptRanges` clears the other.
  removeChangedBefore(prefix, ".", nowSecondsSince1970 - ageSeconds);
}

void MEVFLTRPartialDownloads::removeAbandonedBodies(double startedSecondsSince1970) const {
  // Only bodies last changed before the given start go; one written to since then stays.
  removeChangedBefore(bodyPrefix, ".tmp", startedSecondsSince1970);
}

void MEVFLTRPartialDownloads::removeChangedBefore(std::string_view namePrefix,
                                                  std::string_view nameSuffix,
                                                  double secondsSince1970) const {
  auto entries =
      fileManager_->contentsOfDirectoryWithAttributes(fileManager_->temporaryDirectory());
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string name = entry.url.lastPathComponent();
    if (!name.starts_with(namePrefix) || !entry.attributes) continue;
    if (nameSuffix != "." && !name.ends_with(nameSuffix)) continue;
    auto modified = entry.attributes->find(platform::FileAttributeKey::modificationDate);
    if (modified == entry.attributes->end()) continue;
    const auto* date = std::get_if<platform::Date>(&modified->second);
    // An item changed exactly at the limit stays, as does one without attributes or a date.
    if (date && date->secondsSince1970 < secondsSince1970) {
      (void)fileManager_->removeItem(entry.url);
    }
  }
}

}  // namespace mev
