#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mev/FileTransferPlugin/BackgroundTransferRecord.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/log/Logger.h"
#include "mev/platform/storage/SqliteDatabase.h"

namespace mev {

/// The record of the background transfers, one database file in the container itself, beside the
/// sandbox directories and so outside every one of them (no "directory" of a page reaches it):
///
///   DIR/MEVTransfers.sqlite      (with its "-wal" and "-shm" files)
///
///   auto journal = TransferJournal::open(fileManager, logger);
///   journal->save(record);            // written whole, replacing the record of its id
///   journal->load()                   => the records, oldest first
///   journal->remove("a");
///
/// A file there that is not this journal (damaged, another database, another format) is moved
/// aside as "MEVTransfers.sqlite.aside-<seconds>" with a log line, and a new journal is made.
/// A write that fails is logged; the transfers go on.
///
/// Thread rules: one thread at a time (its owner locks around it).
class TransferJournal {
 public:
  static constexpr const char* fileName = "MEVTransfers.sqlite";

  /// The journal of `fileManager`'s container; null when no journal can be made there, or, unless
  /// `create`, when there is none yet (a host that never runs a background transfer adds no file).
  static std::unique_ptr<TransferJournal> open(
      const std::shared_ptr<const platform::FileManager>& fileManager,
      std::shared_ptr<const platform::Logger> logger, bool create);

  std::vector<BackgroundTransferRecord> load();
  void save(const BackgroundTransferRecord& record);
  void remove(const std::string& id);

 private:
  TransferJournal(std::unique_ptr<platform::storage::SqliteDatabase> database,
                  std::shared_ptr<const platform::Logger> logger)
      : database_(std::move(database)), logger_(std::move(logger)) {}
  static platform::Result<std::unique_ptr<platform::storage::SqliteDatabase>> openOwn(
      const std::string& path);
  void logFailure(const std::string& what, const platform::AnyError& error) const;

  std::unique_ptr<platform::storage::SqliteDatabase> database_;
  std::shared_ptr<const platform::Logger> logger_;
};

}  // namespace mev
