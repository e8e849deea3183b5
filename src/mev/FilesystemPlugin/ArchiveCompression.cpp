/*
 * Packs a file or a directory tree into one archive on a background worker. start() checks the
 * call, registers its id for cancelling and posts a job; the job runs one Compression and settles
 * the call. run() lists the members first, which gives the total for the progress, then writes
 * them in that order into a temporary file and has ArchiveDestination put it in place. A stop is
 * looked for in both phases and comes out as operationCancelled.
 */
#include "mev/FilesystemPlugin/ArchiveCompression.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "mev/FilesystemPlugin/ArchiveDestination.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemLocationResolver.h"
#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"
#include "mev/platform/archive/ArchiveWriter.h"

namespace mev {

namespace {

using platform::ArchiveEntry;
using platform::ArchiveWriter;
using platform::ItemTree;
using Failure = std::unexpected<FilesystemError>;

// Names match exactly, so "ZIP" or "tgz" is absent, and start() refuses the call before any work
// is posted.
std::optional<ArchiveWriter::Format> formatNamed(const std::string& name) {
  if (name == "zip") return ArchiveWriter::Format::zip;
  if (name == "tar") return ArchiveWriter::Format::tar;
  if (name == "tar.gz") return ArchiveWriter::Format::tarGz;
  if (name == "tar.zst") return ArchiveWriter::Format::tarZst;
  return std::nullopt;
}

struct CompressRequest {
  platform::URL source;
  platform::URL to;
  ArchiveWriter::Format format = ArchiveWriter::Format::zip;
  bool overwrite = false;
  std::optional<std::string> id;
};

// `entries` counts packed members, directories and links included; `bytes` is what the writer's
// finish() returned, not the sum of the members' sizes.
struct PackCounts {
  std::int64_t entries = 0;
  std::uint64_t bytes = 0;
};

/// An item to pack: where it is in the tree, its name in the archive, what it is.
struct Member {
  std::string relative;
  std::string name;
  ItemTree::Item item;
};

// Serves one run: run() sets skipped_ and walk() reads it. The file manager and the workers are
// held by reference and must outlive the object.
class Compression {
 public:
  Compression(const platform::FileManager& files, CompressRequest request,
              ArchiveProgress::Emit emit, RunningOperations::Flag cancelled,
              const BackgroundWorkers& workers)
      : files_(files),
        request_(std::move(request)),
        emit_(std::move(emit)),
        cancelled_(std::move(cancelled)),
        workers_(workers) {}

  std::expected<PackCounts, FilesystemError> run();

 private:
  FilesystemError failed(const platform::AnyError& error) const {
    return FilesystemOperationExecutor::mapError(error, request_.source.absoluteString(),
                                                 MEVFileMethod::compress);
  }
  /// The items in the order they are packed: each directory before what it holds, names sorted.
  std::expected<void, FilesystemError> walk(const ItemTree& tree, const std::string& relative,
                                            const std::string& name, std::vector<Member>& members);
  std::expected<void, FilesystemError> pack(const ItemTree& tree, const Member& member,
                                            ArchiveWriter& writer, ArchiveProgress& progress);

  const platform::FileManager& files_;
  CompressRequest request_;
  ArchiveProgress::Emit emit_;
  RunningOperations::Flag cancelled_;
  const BackgroundWorkers& workers_;
  /// The temporary archive's place in the tree walked, when it lies inside it: never packed.
  std::optional<std::string> skipped_;
};

std::expected<PackCounts, FilesystemError> Compression::run() {
  bool isDirectory = false;
  if (!files_.fileExists(request_.source, isDirectory)) {
    return Failure(
        FilesystemError::fileNotFound(MEVFileMethod::compress, request_.source.absoluteString()));
  }
  // A symbolic link at "to" counts as taken too. This early test spares the packing; place()
  // decides again at the end, since an item may appear meanwhile.
  const bool standing = files_.fileExists(request_.to) || files_.symbolicLinkExists(request_.to);
  if (standing && !request_.overwrite) return Failure(FilesystemError::destinationExists());
  // A directory is walked from itself, a file from the directory that holds it.
  const platform::URL root =
      isDirectory ? request_.source : request_.source.deletingLastPathComponent();
  auto tree = files_.openItemTree(root);
  if (!tree) return Failure(failed(tree.error()));
  const std::string name = request_.source.lastPathComponent();

  // Opened before the walk, because skipped_ needs the temporary name. The file itself is made
  // only after the walk, so a failed walk leaves none to discard.
  auto destination =
      ArchiveDestination::open(files_, request_.to, "packing", MEVFileMethod::compress);
  if (!destination) return Failure(destination.error());
  const std::string treePath = tree->path();
  const std::string temporaryPath = destination->tree().path() + "/" + destination->temporaryName();
  // With the tree at /D/photos and the temporary file /D/photos/.a.zip.packing-1a2b3c4d, skipped_
  // becomes ".a.zip.packing-1a2b3c4d"; the + 1 drops the slash. Comparing with the slash keeps a
  // sibling such as /D/photos2 from matching.
  if (temporaryPath.starts_with(treePath + "/"))
    skipped_ = temporaryPath.substr(treePath.size() + 1);

  std::vector<Member> members;
  // A directory starts at "", the root of its own tree; a file starts at its name below its
  // parent. Either way the names in the archive begin with the source's own name.
  if (auto walked = walk(*tree, isDirectory ? "" : name, name, members); !walked) {
    return Failure(walked.error());
  }
  std::int64_t totalBytes = 0;
  for (const Member& member : members) {
    if (member.item.type == ItemTree::ItemType::file) {
      totalBytes += static_cast<std::int64_t>(member.item.size);
    }
  }
  auto created = destination->tree().createFile(destination->temporaryName(), 0644);
  if (!created) return Failure(failed(created.error()));
  auto out = std::make_shared<const platform::FileDescriptor>(std::move(*created));
  ArchiveProgress progress("compressProgress", request_.id, emit_, cancelled_, workers_,
                           totalBytes);
  // The lambda gathers the failures of the writing phase in one result, so the cleanup below
  // stands in one place.
  auto packed = [&]() -> std::expected<std::uint64_t, FilesystemError> {
    auto writer = ArchiveWriter::open(out, request_.format);
    if (!writer) return Failure(failed(writer.error()));
    for (const Member& member : members) {
      if (progress.stopped()) return Failure(FilesystemError::operationCancelled());
      if (auto added = pack(*tree, member, **writer, progress); !added)
        return Failure(added.error());
    }
    auto size = (*writer)->finish();
    if (!size) return Failure(failed(size.error()));
    return *size;
  }();
  // Lets go of this function's share of the descriptor before the file is renamed or removed; the
  // writer was destroyed when the lambda returned.
  out.reset();
  std::expected<void, FilesystemError> placed;
  if (packed) placed = destination->place(request_.overwrite, MEVFileMethod::compress);
  if (!packed || !placed) {
    destination->discard();
    return Failure(packed ? placed.error() : packed.error());
  }
  return PackCounts{progress.entries(), *packed};
}

// Goes depth first and appends to `members`: `relative` is the place in the tree, `name` the one
// in the archive. For the source directory "photos", the child "a.jpg" gets relative "a.jpg" and
// name "photos/a.jpg".
std::expected<void, FilesystemError> Compression::walk(const ItemTree& tree,
                                                       const std::string& relative,
                                                       const std::string& name,
                                                       std::vector<Member>& members) {
  // The progress object does not exist yet, so both stop signs are read directly; the flag is null
  // for a call without an id.
  if (workers_.isStopping() || (cancelled_ && cancelled_->load())) {
    return Failure(FilesystemError::operationCancelled());
  }
  auto item = tree.item(relative);
  if (!item) return Failure(failed(item.error()));
  if (item->type == ItemTree::ItemType::other) return {};
  members.push_back({relative, name, *item});
  if (item->type != ItemTree::ItemType::directory) return {};
  auto children = tree.children(relative);
  if (!children) return Failure(failed(children.error()));
  std::sort(children->begin(), children->end());
  for (const std::string& child : *children) {
    const std::string below = relative.empty() ? child : relative + "/" + child;
    if (skipped_ && below == *skipped_) continue;
    if (auto walked = walk(tree, below, name + "/" + child, members); !walked) return walked;
  }
  return {};
}

std::expected<void, FilesystemError> Compression::pack(const ItemTree& tree, const Member& member,
                                                       ArchiveWriter& writer,
                                                       ArchiveProgress& progress) {
  ArchiveEntry entry;
  entry.name = member.name;
  entry.mode = member.item.mode;
  entry.modified = member.item.modified;
  // Declared outside the switch so that the descriptor stays open while add() uses it; it stays
  // empty for directories and links.
  std::optional<platform::FileDescriptor> data;
  switch (member.item.type) {
    case ItemTree::ItemType::directory:
      entry.type = ArchiveEntry::Type::directory;
      break;
    case ItemTree::ItemType::symbolicLink: {
      entry.type = ArchiveEntry::Type::symbolicLink;
      auto target = tree.linkTarget(member.relative);
      if (!target) return Failure(failed(target.error()));
      entry.target = std::move(*target);
      break;
    }
    case ItemTree::ItemType::file: {
      entry.type = ArchiveEntry::Type::file;
      entry.size = static_cast<std::int64_t>(member.item.size);
      auto opened = tree.openForReading(member.relative);
      if (!opened) return Failure(failed(opened.error()));
      data = std::move(*opened);
      break;
    }
    case ItemTree::ItemType::other:
      return {};
  }
  // The callback reports the bytes and returns false to stop, so a large file can be cancelled
  // partway. A false result from add() is therefore a cancellation, not an error.
  auto added = writer.add(entry, data ? &*data : nullptr, [&](std::uint64_t bytes) {
    progress.addBytes(bytes);
    return !progress.stopped();
  });
  if (!added) return Failure(failed(added.error()));
  if (!*added) return Failure(FilesystemError::operationCancelled());
  progress.addEntry();
  return {};
}

}  // namespace

void ArchiveCompression::start(const FilesystemService& service,
                               std::shared_ptr<const platform::FileManager> fileManager,
                               BackgroundWorkers& workers, RunningOperations& operations,
                               ArchiveProgress::Emit emit,
                               const std::shared_ptr<PluginCall>& call) {
  const auto formatName = call->textOption("format");
  const auto format = formatName ? formatNamed(*formatName) : std::nullopt;
  if (!format) return reject(*call, FilesystemError::invalidInput(MEVFileMethod::compress));
  auto paths = FilesystemLocationResolver{service}.resolvePathAndTo(*call);
  if (!paths) return reject(*call, paths.error());
  if (FilesystemLocationResolver::namesSandboxDirectory(paths->destination)) {
    return reject(*call,
                  FilesystemLocationResolver::namesNoItem(call->textOption("to").value_or("")));
  }
  CompressRequest request{std::move(paths->source), std::move(paths->destination), *format,
                          call->flagOption("overwrite", false), call->textOption("id")};
  // Registered only after the checks, so a refused call leaves no id behind. Without an id the
  // flag is null.
  RunningOperations::Flag cancelled = request.id ? operations.add(*request.id) : nullptr;
  // The job shares ownership of the file manager and the call, but only refers to the workers and
  // the operations, which must outlive it.
  workers.post([files = std::move(fileManager), &workers, &operations, call, cancelled,
                emit = std::move(emit), request = std::move(request)]() mutable {
    const auto id = request.id;
    Compression compression(*files, std::move(request), std::move(emit), cancelled, workers);
    auto counts = compression.run();
    // Done on success and failure alike and before the call is settled, so the operation is no
    // longer registered when the caller hears the result.
    if (id) operations.remove(*id, cancelled);
    if (!counts) return reject(*call, counts.error());
    call->setKeepAlive(false);
    call->resolve(JsObject{{"entries", counts->entries},
                           {"bytes", static_cast<std::int64_t>(counts->bytes)}});
  });
}

}  // namespace mev
