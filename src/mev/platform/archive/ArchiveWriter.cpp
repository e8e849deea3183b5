/*
 * Writes zip or tar archives to an open file through libarchive. `open` chooses the format and
 * compression, each `add` writes one header and, for a file, its data, and `finish` closes the
 * archive and reports its size. The data is streamed through one buffer shared by all entries, so
 * memory use does not grow with file size. A writer destroyed without `finish` abandons its
 * archive instead of completing it.
 */
#include "mev/platform/archive/ArchiveWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mev::platform {

namespace {

// Upper limit of one read, and the size of the shared buffer.
constexpr std::size_t dataBlock = std::size_t{1} << 20;

mode_t fileTypeOf(ArchiveEntry::Type type) {
  switch (type) {
    case ArchiveEntry::Type::directory:
      return AE_IFDIR;
    case ArchiveEntry::Type::symbolicLink:
      return AE_IFLNK;
    // Hard links and entries of other kinds also land here; `add` writes them as regular files of
    // size 0, without data.
    default:
      return AE_IFREG;
  }
}

/// Frees an entry header when it goes out of scope.
struct ScopedEntry {
  archive_entry* entry = archive_entry_new();
  ScopedEntry() = default;
  ScopedEntry(const ScopedEntry&) = delete;
  ScopedEntry& operator=(const ScopedEntry&) = delete;
  ~ScopedEntry() { archive_entry_free(entry); }
};

}  // namespace

Result<std::unique_ptr<ArchiveWriter>> ArchiveWriter::open(
    std::shared_ptr<const FileDescriptor> out, Format format) {
  struct archive* handle = archive_write_new();
  if (handle == nullptr) return fail(Error::file(FileErrorCode::writeUnknown, "Out of memory."));
  // Takes ownership of the handle at once, so that the failure return below frees it.
  std::unique_ptr<ArchiveWriter> writer(new ArchiveWriter(handle, std::move(out)));
  // Each later step runs only while the status is ARCHIVE_OK, which keeps the first failure's
  // message for `failure`. Unlike in `add`, a warning also counts as a failure here.
  int status = format == Format::zip ? archive_write_set_format_zip(handle)
                                     : archive_write_set_format_pax_restricted(handle);
  if (status == ARCHIVE_OK && format == Format::tarGz)
    status = archive_write_add_filter_gzip(handle);
  if (status == ARCHIVE_OK && format == Format::tarZst)
    status = archive_write_add_filter_zstd(handle);
  // Whole blocks of the stream go out as they fill; the last one is not padded.
  if (status == ARCHIVE_OK) status = archive_write_set_bytes_in_last_block(handle, 1);
  if (status == ARCHIVE_OK) status = archive_write_open_fd(handle, writer->out_->get());
  if (status != ARCHIVE_OK) return fail(writer->failure());
  return writer;
}

ArchiveWriter::~ArchiveWriter() {
  // Freeing an open archive would otherwise close it properly and write its ending, making a
  // broken-off archive look complete.
  if (!finished_) archive_write_fail(archive_);
  archive_write_free(archive_);
}

AnyError ArchiveWriter::failure() const {
  const char* text = archive_error_string(archive_);
  return Error::file(FileErrorCode::writeUnknown,
                     text != nullptr ? text : "The archive couldn't be written.");
}

Result<bool> ArchiveWriter::add(const ArchiveEntry& entry, const FileDescriptor* data,
                                const std::function<bool(std::uint64_t)>& onBlock) {
  ScopedEntry header;
  archive_entry_set_pathname_utf8(header.entry, entry.name.c_str());
  archive_entry_set_filetype(header.entry, fileTypeOf(entry.type));
  archive_entry_set_perm(header.entry, entry.mode & 07777);
  archive_entry_set_mtime(header.entry, entry.modified, 0);
  const bool isFile = entry.type == ArchiveEntry::Type::file;
  // The header goes out before the data, so the size must be known now; only files announce one.
  archive_entry_set_size(header.entry, isFile ? entry.size : 0);
  if (entry.type == ArchiveEntry::Type::symbolicLink) {
    archive_entry_set_symlink_utf8(header.entry, entry.target.c_str());
  }
  if (archive_write_header(archive_, header.entry) < ARCHIVE_WARN) return fail(failure());
  if (!isFile || data == nullptr) return true;
  // Allocated by the first entry that has data and reused by later ones.
  if (!block_) block_.reset(new char[dataBlock]);
  char* block = block_.get();
  // Reads at most the announced size, so bytes appended to the file meanwhile are left out. With
  // full reads, 2.5 MiB goes through as 1, 1 and 0.5 MiB, with `onBlock` called after each.
  std::int64_t left = entry.size;
  while (left > 0) {
    ssize_t n = ::read(data->get(), block,
                       static_cast<std::size_t>(std::min<std::int64_t>(left, dataBlock)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failFromErrno("read", entry.name);
    // The end came before the announced size was reached, so the entry cannot match its header.
    if (n == 0) {
      return fail(Error::file(FileErrorCode::readUnknown,
                              "The file '" + entry.name + "' shrank while it was packed."));
    }
    if (archive_write_data(archive_, block, static_cast<std::size_t>(n)) < 0) {
      return fail(failure());
    }
    left -= n;
    if (!onBlock(static_cast<std::uint64_t>(n))) return false;
  }
  return true;
}

Result<std::uint64_t> ArchiveWriter::finish() {
  // Set before closing, so the destructor does not call `archive_write_fail` even if the close
  // fails.
  finished_ = true;
  if (archive_write_close(archive_) != ARCHIVE_OK) return fail(failure());
  struct stat st {};
  // Measured after the close, which still writes buffered data and the archive's ending.
  if (::fstat(out_->get(), &st) != 0) return failFromErrno("read", "");
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace mev::platform
