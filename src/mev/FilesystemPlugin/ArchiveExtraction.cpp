/*
 * Unpacks an archive in two passes on a background worker. The call's options are read first, on
 * the calling thread, and handed to an Extraction made for that one call. Its survey reads the
 * archive through once, notes each header, and refuses the whole archive for a forbidden entry or
 * too large an announced size. After that unpack reads it again, writing into a temporary
 * directory that is put in place when complete and discarded on failure. The byte limit that
 * survey computes is the one writeFile enforces, so survey has to run before unpack.
 */
#include "mev/FilesystemPlugin/ArchiveExtraction.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "mev/FilesystemPlugin/ArchiveDestination.h"
#include "mev/FilesystemPlugin/ArchiveEntryCheck.h"
#include "mev/FilesystemPlugin/ArchiveFolders.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemLocationResolver.h"
#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"
#include "mev/platform/archive/ArchiveReader.h"
#include "mev/platform/foundation/ContainmentError.h"

namespace mev {

namespace {

using platform::ArchiveEntry;
using platform::ArchiveReader;
using Failure = std::unexpected<FilesystemError>;

struct ExtractRequest {
  platform::URL archive;
  platform::URL to;
  bool overwrite = false;
  std::int64_t maxBytes = ArchiveExtraction::defaultMaxBytes;
  // Without an id the call sends no progress events and has no cancel flag.
  std::optional<std::string> id;
};

struct ExtractCounts {
  std::int64_t entries = 0;
  std::uint64_t bytes = 0;
};

/// What the first pass learns: the checks of every entry, and the size the headers announce.
struct Survey {
  ArchiveEntryCheck check;
  std::int64_t totalBytes = 0;  // -1 when a file's size is not announced
};

// One extraction, to be run once: limit_ and directories_ carry results from one step to the next
// and are not reset.
class Extraction {
 public:
  Extraction(const platform::FileManager& files, ExtractRequest request, ArchiveProgress::Emit emit,
             RunningOperations::Flag cancelled, const BackgroundWorkers& workers)
      : files_(files),
        request_(std::move(request)),
        emit_(std::move(emit)),
        cancelled_(std::move(cancelled)),
        workers_(workers) {}

  std::expected<ExtractCounts, FilesystemError> run();

 private:
  FilesystemError failed(const platform::AnyError& error) const {
    return FilesystemOperationExecutor::mapError(error, request_.archive.absoluteString(),
                                                 MEVFileMethod::extract);
  }
  std::expected<std::shared_ptr<const platform::FileDescriptor>, FilesystemError> openArchive();
  std::expected<Survey, FilesystemError> survey(
      const std::shared_ptr<const platform::FileDescriptor>& file);
  std::expected<void, FilesystemError> unpack(
      const std::shared_ptr<const platform::FileDescriptor>& file, const Survey& survey,
      ArchiveDestination& destination, ArchiveProgress& progress);
  std::expected<void, FilesystemError> write(ArchiveReader& reader, const ArchiveEntry& entry,
                                             const std::string& place,
                                             const ArchiveDestination& destination,
                                             ArchiveFolders& folders, ArchiveProgress& progress);
  std::expected<void, FilesystemError> writeFile(ArchiveReader& reader, const ArchiveEntry& entry,
                                                 const std::string& name,
                                                 const platform::ItemTree& folder,
                                                 ArchiveProgress& progress);
  /// A failure of the tree below the destination: a link met on the way is an entry that would
  /// be written through it.
  FilesystemError treeFailure(const platform::AnyError& error, const ArchiveEntry& entry) const {
    if (error.is<platform::ContainmentError>()) {
      return FilesystemError::entryOutsideDestination(entry.name);
    }
    return failed(error);
  }

  // The most bytes that may be unpacked. It is zero until survey sets it, and with zero writeFile
  // refuses the first byte.
  std::uint64_t limit_ = 0;
  // Held by reference: the job that runs the extraction keeps the file manager alive through its
  // shared pointer.
  const platform::FileManager& files_;
  ExtractRequest request_;
  ArchiveProgress::Emit emit_;
  RunningOperations::Flag cancelled_;
  const BackgroundWorkers& workers_;
  // Directories made, with the modes they get once everything in them is written.
  std::map<std::string, std::pair<std::uint32_t, std::int64_t>> directories_;
};

std::expected<ExtractCounts, FilesystemError> Extraction::run() {
  // "to" standing is refused before the archive is read.
  const bool standing = files_.fileExists(request_.to) || files_.symbolicLinkExists(request_.to);
  if (standing && !request_.overwrite) return Failure(FilesystemError::destinationExists());
  // One descriptor serves both passes, so another file put at the archive's path in the meantime
  // is not picked up. Each pass opens a reader of its own over it.
  auto file = openArchive();
  if (!file) return Failure(file.error());
  auto surveyed = survey(*file);
  if (!surveyed) return Failure(surveyed.error());
  auto destination =
      ArchiveDestination::open(files_, request_.to, "extracting", MEVFileMethod::extract);
  if (!destination) return Failure(destination.error());
  // Failures up to and including this one return without discard, since the temporary directory
  // does not stand yet.
  if (auto made = destination->tree().makeDirectory(destination->temporaryName(), 0777); !made) {
    return Failure(failed(made.error()));
  }
  ArchiveProgress progress("extractProgress", request_.id, emit_, cancelled_, workers_,
                           surveyed->totalBytes);
  auto unpacked = unpack(*file, *surveyed, *destination, progress);
  // Reached only after unpack has succeeded. A failure to put the result in place takes the same
  // way out as a failed unpack, through discard.
  if (unpacked) unpacked = destination->place(request_.overwrite, MEVFileMethod::extract);
  if (!unpacked) {
    destination->discard();
    return Failure(unpacked.error());
  }
  return ExtractCounts{progress.entries(), progress.bytes()};
}

std::expected<std::shared_ptr<const platform::FileDescriptor>, FilesystemError>
Extraction::openArchive() {
  if (!files_.fileExists(request_.archive)) {
    return Failure(
        FilesystemError::fileNotFound(MEVFileMethod::extract, request_.archive.absoluteString()));
  }
  auto fd = files_.openForReading(request_.archive);
  if (!fd) return Failure(failed(fd.error()));
  return std::make_shared<const platform::FileDescriptor>(std::move(*fd));
}

std::expected<Survey, FilesystemError> Extraction::survey(
    const std::shared_ptr<const platform::FileDescriptor>& file) {
  auto reader = ArchiveReader::open(file);
  if (!reader) return Failure(failed(reader.error()));
  // The lower bound counts: an archive of 2,000 bytes with a maxBytes of 5,000,000 gets 2,000 *
  // 1,000 = 2,000,000. A negative maxBytes is raised to 0 before the cast, which would otherwise
  // turn it into a huge unsigned limit.
  limit_ = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::max<std::int64_t>(request_.maxBytes, 0)),
      (*reader)->fileSize() * ArchiveExtraction::maxExpansion);
  Survey survey;
  std::vector<ArchiveEntry> entries;
  std::uint64_t announced = 0;
  for (;;) {
    // The flag is read directly because there is no ArchiveProgress yet: its total comes out of
    // this pass. The flag is null for a call without an id.
    if (workers_.isStopping() || (cancelled_ && cancelled_->load())) {
      return Failure(FilesystemError::operationCancelled());
    }
    auto next = (*reader)->next();
    if (!next) return Failure(failed(next.error()));
    if (!*next) break;
    // One file without an announced size makes the total unknown, and the -1 is kept by the test
    // after the loop. Such a file adds nothing to the announced sum; writeFile counts its real
    // bytes instead.
    if ((*next)->type == ArchiveEntry::Type::file && (*next)->size < 0) survey.totalBytes = -1;
    if ((*next)->type == ArchiveEntry::Type::file && (*next)->size > 0) {
      // The sum cannot wrap: before each addition it is at most limit_, which came from an int64,
      // and the size is an int64 too, so the result stays below 2^64.
      announced += static_cast<std::uint64_t>((*next)->size);
      if (announced > limit_) return Failure(FilesystemError::archiveTooLarge());
    }
    // Learned before the entry is moved into the list, which leaves nothing reliable behind in it.
    survey.check.learn(**next);
    entries.push_back(std::move(**next));
    // Reading through the data finds damage here, before anything is made.
    if (auto skipped = (*reader)->skipData(); !skipped) return Failure(failed(skipped.error()));
  }
  // Judged only now that the links are all known: "l/x" standing ahead of a link "l" would have
  // passed had it been checked as it was read.
  for (const ArchiveEntry& entry : entries) {
    if (!survey.check.allows(entry)) {
      return Failure(FilesystemError::entryOutsideDestination(entry.name));
    }
  }
  // The cast loses nothing, as the sum is at most limit_.
  if (survey.totalBytes >= 0) survey.totalBytes = static_cast<std::int64_t>(announced);
  return survey;
}

// Writes the entries in archive order and counts each one after its write has succeeded. The first
// failure ends the pass and leaves what was written for run to discard.
std::expected<void, FilesystemError> Extraction::unpack(
    const std::shared_ptr<const platform::FileDescriptor>& file, const Survey& survey,
    ArchiveDestination& destination, ArchiveProgress& progress) {
  auto reader = ArchiveReader::open(file);
  if (!reader) return Failure(failed(reader.error()));
  ArchiveFolders folders(destination.tree());
  for (;;) {
    if (progress.stopped()) return Failure(FilesystemError::operationCancelled());
    auto next = (*reader)->next();
    if (!next) return Failure(failed(next.error()));
    if (!*next) break;
    const ArchiveEntry& entry = **next;
    // Checked again: the file may have changed since the first pass.
    if (!survey.check.allows(entry)) {
      return Failure(FilesystemError::entryOutsideDestination(entry.name));
    }
    // The optional holds a value here, because allows accepts an entry only when its name has a
    // place.
    const std::string place = *ArchiveEntryCheck::placeOf(entry.name);
    // These entries are not counted, so the "entries" of the result can be lower than the number
    // in the archive. As "./" is passed over too, its mode and time are not applied to the
    // destination.
    if (place.empty() || entry.type == ArchiveEntry::Type::other) {
      if (auto skipped = (*reader)->skipData(); !skipped) return Failure(failed(skipped.error()));
      continue;
    }
    if (auto written = write(**reader, entry, place, destination, folders, progress); !written) {
      return written;
    }
    progress.addEntry();
  }
  // Directory modes last, deepest first, so that a read-only directory was writable while its
  // contents were written.
  const platform::ItemTree& tree = destination.tree();
  // Walking the map backwards is enough for this order: a parent's path is a prefix of its child's
  // and sorts before it, so "a", "a/b" and "a/b/c" are handled as "a/b/c", "a/b", "a".
  for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
    const std::string path = destination.temporaryPath(it->first);
    // The time is set this late because making items in a directory changes its modification time.
    // Failing to set a mode fails the extraction; failing to set a time does not.
    if (auto set = tree.setMode(path, it->second.first); !set) return Failure(failed(set.error()));
    (void)tree.setModified(path, it->second.second);
  }
  return {};
}

// Writes one entry that allows has accepted. The place is not empty, since unpack passes such
// entries over.
std::expected<void, FilesystemError> Extraction::write(
    ArchiveReader& reader, const ArchiveEntry& entry, const std::string& place,
    const ArchiveDestination& destination, ArchiveFolders& folders, ArchiveProgress& progress) {
  if (entry.type == ArchiveEntry::Type::directory) {
    // Opening makes the directory with its missing parents and also accepts one that stands
    // already, so "a/" may come before or after "a/x" in the archive.
    if (auto made = folders.open(destination.temporaryPath(place)); !made) {
      return Failure(treeFailure(made.error(), entry));
    }
    // Only noted here and applied at the end of unpack. When a directory is listed twice, the
    // later entry's mode and time count. The mask keeps the permission bits and drops set-user-ID,
    // set-group-ID and sticky.
    directories_[place] = {entry.mode & 0777, entry.modified};
    return {};
  }
  // The entry is made in its folder, which is made on the way when the archive leaves it out.
  const std::size_t slash = place.rfind('/');
  // "a/b/c.txt" gives the folder "a/b" and the name "c.txt"; a place without a slash goes straight
  // into the temporary directory.
  const std::string name = slash == std::string::npos ? place : place.substr(slash + 1);
  auto folder = folders.open(
      destination.temporaryPath(slash == std::string::npos ? "" : place.substr(0, slash)));
  if (!folder) return Failure(treeFailure(folder.error(), entry));
  // Valid only until the next folders.open, so it serves this one entry and is not kept.
  const platform::ItemTree& in = **folder;
  switch (entry.type) {
    case ArchiveEntry::Type::symbolicLink: {
      // The target is written just as the archive gives it; whether it stays inside was settled by
      // allows.
      if (auto made = in.makeSymbolicLink(name, entry.target); !made) {
        return Failure(treeFailure(made.error(), entry));
      }
      (void)in.setModified(name, entry.modified);
      return {};
    }
    case ArchiveEntry::Type::hardLink: {
      const platform::ItemTree& tree = destination.tree();
      // A hard link's target is a name counted from the top of the archive, not from the link's
      // own folder, so it is mapped below the temporary directory the way an entry's place is.
      const std::string existing =
          destination.temporaryPath(*ArchiveEntryCheck::placeOf(entry.target));
      if (auto made = tree.makeHardLink(destination.temporaryPath(place), existing); !made) {
        return Failure(treeFailure(made.error(), entry));
      }
      return {};
    }
    case ArchiveEntry::Type::file:
      return writeFile(reader, entry, name, in, progress);
    // Neither arrives here: directories returned above, and unpack passes over the other kind.
    case ArchiveEntry::Type::directory:
    case ArchiveEntry::Type::other:
      break;
  }
  return {};
}

std::expected<void, FilesystemError> Extraction::writeFile(ArchiveReader& reader,
                                                           const ArchiveEntry& entry,
                                                           const std::string& name,
                                                           const platform::ItemTree& folder,
                                                           ArchiveProgress& progress) {
  auto created = folder.createFile(name, entry.mode & 0777);
  if (!created) {
    // A later entry of the same name replaces an earlier file (never a link: refused before).
    auto standing = folder.item(name);
    if (!standing || standing->type != platform::ItemTree::ItemType::file) {
      return Failure(treeFailure(created.error(), entry));
    }
    // Removed and made anew rather than written over, so a hard link to the earlier file keeps its
    // contents and the new file gets this entry's mode.
    if (auto removed = folder.removeAll(name); !removed) return Failure(failed(removed.error()));
    created = folder.createFile(name, entry.mode & 0777);
    if (!created) return Failure(treeFailure(created.error(), entry));
  }
  bool tooLarge = false;
  auto copied = reader.copyData(*created, [&](std::uint64_t bytes) {
    // Counts unpacked bytes over the whole archive, so a file holding more than its header
    // announced is stopped too. With a limit of 1,000 and 900 counted, a block of 200 is refused
    // (1,100 > 1,000) and the count stays at 900.
    if (progress.bytes() + bytes > limit_) {
      tooLarge = true;
      return false;
    }
    progress.addBytes(bytes);
    return !progress.stopped();
  });
  if (!copied) return Failure(failed(copied.error()));
  // The copy yields false both when the limit was passed and when the work was stopped; tooLarge
  // tells the two apart.
  if (tooLarge) return Failure(FilesystemError::archiveTooLarge());
  if (!*copied) return Failure(FilesystemError::operationCancelled());
  return {};
}

}  // namespace

// The job keeps workers and operations by reference, so both must outlive it.
void ArchiveExtraction::start(const FilesystemService& service,
                              std::shared_ptr<const platform::FileManager> fileManager,
                              BackgroundWorkers& workers, RunningOperations& operations,
                              ArchiveProgress::Emit emit, const std::shared_ptr<PluginCall>& call) {
  auto paths = FilesystemLocationResolver{service}.resolvePathAndTo(*call);
  if (!paths) return reject(*call, paths.error());
  if (FilesystemLocationResolver::namesSandboxDirectory(paths->destination)) {
    return reject(*call,
                  FilesystemLocationResolver::namesNoItem(call->textOption("to").value_or("")));
  }
  ExtractRequest request{
      std::move(paths->source), std::move(paths->destination), call->flagOption("overwrite", false),
      call->intOption("maxBytes").value_or(defaultMaxBytes), call->textOption("id")};
  // Registered before the job is posted, so that a cancel arriving while the job is still queued
  // is seen when it starts.
  RunningOperations::Flag cancelled = request.id ? operations.add(*request.id) : nullptr;
  workers.post([files = std::move(fileManager), &workers, &operations, call, cancelled,
                emit = std::move(emit), request = std::move(request)]() mutable {
    // Copied before the request is moved into the extraction, since the id is needed again
    // afterwards.
    const auto id = request.id;
    Extraction extraction(*files, std::move(request), std::move(emit), cancelled, workers);
    auto counts = extraction.run();
    // Taken off the list on success and failure alike, before the call is settled, so the
    // operation is no longer listed when the caller hears of its end.
    if (id) operations.remove(*id, cancelled);
    if (!counts) return reject(*call, counts.error());
    call->setKeepAlive(false);
    call->resolve(JsObject{{"entries", counts->entries},
                           {"bytes", static_cast<std::int64_t>(counts->bytes)}});
  });
}

}  // namespace mev
