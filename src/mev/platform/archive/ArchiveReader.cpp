/*
 * Reads archives through libarchive as a forward-only stream. `open` rewinds the file and sets up
 * the handle, `next` moves to an entry and remembers its header in `current_`, and `copyData` or
 * `skipData` then deals with that entry's data. `copyData` relies on the remembered size and
 * modification time, so it has to follow the `next` that returned the entry. Statuses below
 * ARCHIVE_WARN become errors with the library's text, while mere warnings let the work go on.
 */
#include "mev/platform/archive/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mev::platform {

namespace {

// What one read of the archive takes: a seekable zip is read from every entry's own header, so a
// large block would be mostly read for nothing on a tree of small files.
constexpr std::size_t readBlock = std::size_t{16} << 10;

Error archiveError(struct archive* handle) {
  const char* text = archive_error_string(handle);
  return Error::file(FileErrorCode::readUnknown,
                     text != nullptr ? text : "The archive couldn't be read.");
}

ArchiveEntry::Type typeOf(archive_entry* entry) {
  // Asked first because a hard link's header can also carry an ordinary file type, which would
  // hide the link.
  if (archive_entry_hardlink(entry) != nullptr) return ArchiveEntry::Type::hardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return ArchiveEntry::Type::file;
    case AE_IFDIR:
      return ArchiveEntry::Type::directory;
    case AE_IFLNK:
      return ArchiveEntry::Type::symbolicLink;
    default:
      return ArchiveEntry::Type::other;
  }
}

bool isAscii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

/// The entry's name in UTF-8. An ASCII name is the same in every form the library keeps, and
/// taken as it is: converting it to UTF-8 sets up a character conversion for every entry.
std::string nameOf(archive_entry* header) {
  const char* name = archive_entry_pathname(header);
  if (name != nullptr && isAscii(name)) return name;
  const char* utf8 = archive_entry_pathname_utf8(header);
  if (utf8 != nullptr) return utf8;
  // A name that cannot be converted to UTF-8 is passed on in its raw bytes; an entry without a
  // name gives an empty string.
  return name != nullptr ? name : "";
}

}  // namespace

Result<std::unique_ptr<ArchiveReader>> ArchiveReader::open(
    std::shared_ptr<const FileDescriptor> file) {
  // The library reads from the descriptor's current position, which an earlier reader of the same
  // file may have moved. A file that cannot seek, such as a pipe, fails here.
  if (::lseek(file->get(), 0, SEEK_SET) < 0) return failFromErrno("read", "");
  struct archive* handle = archive_read_new();
  if (handle == nullptr) return fail(Error::file(FileErrorCode::readUnknown, "Out of memory."));
  // Formats and filters must be registered before the archive is opened, as the library takes them
  // only on a new handle.
  archive_read_support_format_zip(handle);
  archive_read_support_format_tar(handle);
  archive_read_support_format_gnutar(handle);
  archive_read_support_filter_gzip(handle);
  archive_read_support_filter_xz(handle);
  archive_read_support_filter_zstd(handle);
  // From here the reader owns the handle, so each early return below frees it. `file` has been
  // moved from, hence the use of `reader->file_`.
  std::unique_ptr<ArchiveReader> reader(new ArchiveReader(handle, std::move(file)));
  struct stat st {};
  // A failed lookup does not stop the opening; the size then stays 0.
  if (::fstat(reader->file_->get(), &st) == 0)
    reader->fileSize_ = static_cast<std::uint64_t>(st.st_size);
  if (archive_read_open_fd(handle, reader->file_->get(), readBlock) != ARCHIVE_OK) {
    return fail(reader->failure());
  }
  return reader;
}

ArchiveReader::~ArchiveReader() {
  // `file_` is destroyed only after this body, so the descriptor this reader holds is still there
  // while the library closes the archive.
  archive_read_free(archive_);
}

AnyError ArchiveReader::failure() const {
  return archiveError(archive_);
}

Result<std::optional<ArchiveEntry>> ArchiveReader::next() {
  archive_entry* header = nullptr;
  int status = archive_read_next_header(archive_, &header);
  if (status == ARCHIVE_EOF) return std::optional<ArchiveEntry>();
  // ARCHIVE_WARN itself is let through: the header is still usable then.
  if (status < ARCHIVE_WARN) return fail(failure());
  ArchiveEntry entry;
  entry.name = nameOf(header);
  entry.type = typeOf(header);
  entry.mode = archive_entry_perm(header) & 07777;
  // Keeps an unknown size (-1) apart from a real size of 0.
  entry.size = archive_entry_size_is_set(header) ? archive_entry_size(header) : -1;
  entry.modified = archive_entry_mtime(header);
  const char* target = entry.type == ArchiveEntry::Type::hardLink ? archive_entry_hardlink(header)
                       : entry.type == ArchiveEntry::Type::symbolicLink
                           ? archive_entry_symlink(header)
                           : nullptr;
  if (target != nullptr) entry.target = target;
  // Kept for `copyData`, which needs the size and modification time after the entry has been
  // handed out.
  current_ = entry;
  return std::optional<ArchiveEntry>(std::move(entry));
}

Result<void> ArchiveReader::skipData() {
  if (archive_read_data_skip(archive_) < ARCHIVE_WARN) return fail(failure());
  return {};
}

Result<bool> ArchiveReader::copyData(const FileDescriptor& out,
                                     const std::function<bool(std::uint64_t)>& onBlock) {
  std::int64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(archive_, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail(failure());
    const char* bytes = static_cast<const char*>(block);
    std::size_t written = 0;
    while (written < size) {
      // Writes at explicit offsets, leaving the gaps between blocks unwritten. After a short write
      // the rest follows on: with a block at offset 100 and 4 bytes written, the next write starts
      // at 104.
      ssize_t n = ::pwrite(out.get(), bytes + written, size - written,
                           static_cast<off_t>(offset) + static_cast<off_t>(written));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failFromErrno("written", "", true);
      }
      written += static_cast<std::size_t>(n);
    }
    // The end of the last block, not a sum of sizes, since holes add no bytes. With a size of 100
    // and a last block ending at 60, the file is extended to 100 below; an unknown size of -1
    // never exceeds `end`.
    end = offset + static_cast<std::int64_t>(size);
    // A stopped copy returns before the final length and modification time are set, even when this
    // was the last block.
    if (!onBlock(size)) return false;
  }
  // A hole at the end is kept by the file's length.
  if (current_.size > end && ::ftruncate(out.get(), current_.size) != 0) {
    return failFromErrno("written", "", true);
  }
  // Set after all writing, which would change the modification time again. UTIME_OMIT leaves the
  // access time alone, and a refusal is ignored because the data is already complete.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(current_.modified), 0}};
  (void)::futimens(out.get(), times);
  return true;
}

}  // namespace mev::platform
