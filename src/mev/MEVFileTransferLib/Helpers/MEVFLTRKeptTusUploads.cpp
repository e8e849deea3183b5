/*
 * Stores one small text record for each pair of endpoint and file, so that an upload can be picked
 * up later. remember writes the record under a name derived from both URLs; find reads it back,
 * compares it with the pair, size and modification time given now, and removes it when anything
 * differs. forget drops one record and removeOlderThan sweeps those left behind. tusRecordText
 * writes the text and parseTusRecord reads it, so the two must agree line for line.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRKeptTusUploads.h"

#include <charconv>
#include <string_view>
#include <variant>
#include <vector>

namespace mev {

namespace {

constexpr std::string_view recordPrefix = "MEVTusUpload_";
constexpr std::string_view recordMagic = "MEVTusUpload 1";
// A record is a few lines; anything larger is not one of ours.
constexpr std::int64_t largestTusRecord = 64 * 1024;

// One record as written or read. The endpoint and file are stored in full so that find can compare
// them, since the file name holds just a shortened digest.
struct TusRecord {
  std::string endpoint;
  std::string file;
  MEVFLTRKeptTusUploads::Upload upload;
};

std::string tusChecksumName(const std::optional<platform::Digest::Algorithm>& algorithm) {
  if (!algorithm) return "none";
  return *algorithm == platform::Digest::Algorithm::sha1 ? "sha1" : "sha256";
}

// The shortest text that reads back as the same number, so that a time compares exactly.
std::string exactNumberText(double value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

// The order of these eight lines is the format: parseTusRecord takes each by its position, so a
// change here needs the same change there.
std::string tusRecordText(const TusRecord& record) {
  const auto& upload = record.upload;
  return std::string(recordMagic) + "\nendpoint " + record.endpoint + "\nfile " + record.file +
         "\nsize " + std::to_string(upload.size) + "\nmodified " +
         exactNumberText(upload.modified) + "\nurl " + upload.url + "\ntermination " +
         (upload.termination ? "1" : "0") + "\nchecksum " + tusChecksumName(upload.checksum) + "\n";
}

template <class Number>
std::optional<Number> tusNumberOf(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "4096" passes, while "4096x", an empty text and a value too
  // large for the type do not.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of line `name` ("name value"), or absent when the line reads otherwise.
std::optional<std::string_view> tusField(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(name.size() + 1);
}

std::optional<TusRecord> parseTusRecord(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends with a line feed
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // Exactly eight lines: a line feed inside a stored value would add a line, and the record is
  // then refused instead of being read with shifted fields.
  if (lines.size() != 8 || lines[0] != recordMagic) return std::nullopt;
  auto endpoint = tusField(lines[1], "endpoint");
  auto file = tusField(lines[2], "file");
  auto size = tusField(lines[3], "size");
  auto modified = tusField(lines[4], "modified");
  auto url = tusField(lines[5], "url");
  auto termination = tusField(lines[6], "termination");
  auto checksum = tusField(lines[7], "checksum");
  if (!endpoint || !file || !size || !modified || !url || !termination || !checksum) {
    return std::nullopt;
  }
  TusRecord record{std::string(*endpoint), std::string(*file), {}};
  auto sizeValue = tusNumberOf<std::int64_t>(*size);
  auto modifiedValue = tusNumberOf<double>(*modified);
  if (!sizeValue || *sizeValue < 0 || !modifiedValue) return std::nullopt;
  if (*termination != "0" && *termination != "1") return std::nullopt;
  record.upload = {std::string(*url), *sizeValue, *modifiedValue, *termination == "1",
                   std::nullopt};
  // The checksum starts out absent; "none" leaves it so, and an unknown name refuses the whole
  // record.
  if (*checksum == "sha1") {
    record.upload.checksum = platform::Digest::Algorithm::sha1;
  } else if (*checksum == "sha256") {
    record.upload.checksum = platform::Digest::Algorithm::sha256;
  } else if (*checksum != "none") {
    return std::nullopt;
  }
  return record;
}

// Tested before the content is loaded, so that a directory or a huge file under a record's name is
// not read into memory. A missing type or size counts as unfit.
bool isSmallRegularRecord(const platform::FileAttributes& attributes) {
  auto type = attributes.find(platform::FileAttributeKey::type);
  auto size = attributes.find(platform::FileAttributeKey::size);
  if (type == attributes.end() || size == attributes.end()) return false;
  const auto* typeName = std::get_if<std::string>(&type->second);
  const auto* bytes = std::get_if<std::int64_t>(&size->second);
  return typeName && *typeName == platform::fileTypeRegular && bytes && *bytes <= largestTusRecord;
}

}  // namespace

MEVFLTRKeptTusUploads::MEVFLTRKeptTusUploads(
    std::shared_ptr<const platform::FileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

platform::URL MEVFLTRKeptTusUploads::recordFile(const platform::URL& endpoint,
                                                const platform::URL& file) const {
  platform::Digest digest(platform::Digest::Algorithm::sha256);
  // A line feed cannot be part of either URL, so no two pairs digest the same text.
  const std::string text = endpoint.absoluteString() + "\n" + file.absoluteString();
  digest.update(platform::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The first 32 hex digits are 128 of the digest's 256 bits.
  return fileManager_->temporaryDirectory().appendingPathComponent(
      std::string(recordPrefix) + digest.finishHex().substr(0, 32) + ".meta");
}

// When the record's attributes cannot be had, the answer is absent and nothing is removed. Once
// they are there, a record that is unfit, unreadable or different is removed.
std::optional<MEVFLTRKeptTusUploads::Upload> MEVFLTRKeptTusUploads::find(
    const platform::URL& endpoint, const platform::URL& file, std::int64_t size,
    double modified) const {
  const platform::URL record = recordFile(endpoint, file);
  auto attributes = fileManager_->attributesOfItem(record);
  if (!attributes) return std::nullopt;
  std::optional<TusRecord> read;
  if (isSmallRegularRecord(*attributes)) {
    if (auto bytes = fileManager_->contentsOf(record)) {
      read = parseTusRecord(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
  }
  // The modification time is compared for exact equality, which works because exactNumberText
  // writes a double so that it reads back unchanged. `!read` comes first, as the other tests look
  // inside it.
  if (!read || read->endpoint != endpoint.absoluteString() || read->file != file.absoluteString() ||
      read->upload.size != size || read->upload.modified != modified || read->upload.url.empty()) {
    (void)fileManager_->removeItem(record);
    return std::nullopt;
  }
  return read->upload;
}

// A failed write is returned to the caller. A second call for the same pair goes to the same file
// name.
platform::Result<void> MEVFLTRKeptTusUploads::remember(const platform::URL& endpoint,
                                                       const platform::URL& file,
                                                       const Upload& upload) const {
  const std::string text =
      tusRecordText({endpoint.absoluteString(), file.absoluteString(), upload});
  return fileManager_->write(
      platform::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      recordFile(endpoint, file));
}

void MEVFLTRKeptTusUploads::forget(const platform::URL& endpoint, const platform::URL& file) const {
  (void)fileManager_->removeItem(recordFile(endpoint, file));
}

void MEVFLTRKeptTusUploads::removeOlderThan(double ageSeconds, double nowSecondsSince1970) const {
  auto entries =
      fileManager_->contentsOfDirectoryWithAttributes(fileManager_->temporaryDirectory());
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.url.lastPathComponent().starts_with(recordPrefix) || !entry.attributes) continue;
    auto modified = entry.attributes->find(platform::FileAttributeKey::modificationDate);
    if (modified == entry.attributes->end()) continue;
    const auto* date = std::get_if<platform::Date>(&modified->second);
    // Strictly older: with now at 10000 and an age of 3600, a record changed at 6399 goes and one
    // changed at 6400 stays. Entries without a date stay as well.
    if (date && date->secondsSince1970 < nowSecondsSince1970 - ageSeconds) {
      (void)fileManager_->removeItem(entry.url);
    }
  }
}

}  // namespace mev
