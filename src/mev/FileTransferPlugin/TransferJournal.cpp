/*
 * Keeps the records of background transfers in an SQLite file in the container, one row per
 * transfer id. A journal is handed out only after openOwn has set up an empty database or found
 * the expected format mark; a file that fails is moved aside and opened anew once. From then on
 * load, save and remove log a failure and carry on, so their callers are not told of it. Rows are
 * read by position, so the column list in load and the indexes in recordOf must agree.
 */
#include "mev/FileTransferPlugin/TransferJournal.h"

#include <cmath>
#include <utility>

#include "mev/platform/foundation/Clock.h"

namespace mev {

namespace {

using platform::URL;
using platform::storage::SqliteDatabase;
using Value = SqliteDatabase::Value;

// The mark is compared as a whole, so any change to this text makes open set existing journals
// aside and start empty.
constexpr const char* format = "MEVTransferJournal 1";

// These run only on a database without tables, so a column added here does not reach an existing
// file. Unless the format mark changes too, such a file still passes openOwn, and a query naming
// the new column then fails.
const char* schema[] = {
    "CREATE TABLE mev_journal (format TEXT NOT NULL)",
    "CREATE TABLE mev_transfers (id TEXT PRIMARY KEY, sequence INTEGER NOT NULL, kind TEXT NOT "
    "NULL, url TEXT NOT NULL, path TEXT NOT NULL, state TEXT NOT NULL, bytes INTEGER NOT NULL, "
    "total INTEGER NOT NULL, priority INTEGER NOT NULL, segments INTEGER NOT NULL, error_code "
    "TEXT, error_message TEXT, options TEXT NOT NULL)",
};

platform::Error foreign(const std::string& why) {
  return platform::Error(std::string(SqliteDatabase::errorDomain), 26, why);
}

// An absent text stays distinct from an empty one: it becomes monostate, for which textOf gives
// nullopt.
Value optionalText(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return *text;
}

std::optional<std::string> textOf(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

std::int64_t numberOf(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return 0;
}

std::optional<BackgroundTransferRecord> recordOf(const SqliteDatabase::Row& row) {
  // Thirteen is the number of columns that load selects, and the indexes below follow its order.
  if (row.size() != 13) return std::nullopt;
  BackgroundTransferRecord record;
  auto id = textOf(row[0]);
  auto kind = textOf(row[2]);
  auto state = textOf(row[5]);
  auto parsedState = state ? BackgroundTransferRecord::stateNamed(*state) : std::nullopt;
  // Without an id, a kind or a known state the row is given up. Other damaged columns fall back to
  // an empty text, 0 or "{}" and the record is kept.
  if (!id || !kind || !parsedState) return std::nullopt;
  record.id = *id;
  record.sequence = numberOf(row[1]);
  // Any kind other than "upload" is read as a download.
  record.kind = *kind == "upload" ? Action::upload : Action::download;
  record.url = textOf(row[3]).value_or("");
  record.path = textOf(row[4]).value_or("");
  record.state = *parsedState;
  record.bytes = numberOf(row[6]);
  record.total = numberOf(row[7]);
  record.priority = static_cast<int>(numberOf(row[8]));
  record.segments = static_cast<int>(numberOf(row[9]));
  record.errorCode = textOf(row[10]);
  record.errorMessage = textOf(row[11]);
  record.options = textOf(row[12]).value_or("{}");
  return record;
}

// Moves the database and its companion files out of the way, named after the time.
void setAside(const platform::FileManager& fileManager, const std::string& path) {
  // The time is cut to whole seconds: at 1000.7 the file "j-wal" becomes "j-wal.aside-1000".
  const std::string suffix =
      ".aside-" + std::to_string(static_cast<std::int64_t>(std::floor(platform::wallClockNow())));
  // SQLite finds its write-ahead log and shared-memory file by the database's name, so they have
  // to leave with it; a stale log must not lie beside the new database.
  for (const char* companion : {"", "-wal", "-shm"}) {
    const URL from = URL::fileURL(path + companion);
    bool isDirectory = false;
    if (!fileManager.fileExists(from, isDirectory)) continue;
    // What cannot be moved is deleted, because the second openOwn would otherwise meet the same
    // file again.
    if (!fileManager.moveItem(from, URL::fileURL(path + companion + suffix))) {
      (void)fileManager.removeItem(from);
    }
  }
}

}  // namespace

std::unique_ptr<TransferJournal> TransferJournal::open(
    const std::shared_ptr<const platform::FileManager>& fileManager,
    std::shared_ptr<const platform::Logger> logger, bool create) {
  if (!logger) logger = platform::Logger::silent();
  const std::string path = fileManager->containerPath() + "/" + fileName;
  bool isDirectory = false;
  // With create false, a missing file gives nullptr without a log entry and nothing is created on
  // disk.
  if (!create && !fileManager->fileExists(URL::fileURL(path), isDirectory)) return nullptr;
  auto database = openOwn(path);
  if (!database) {
    logger->warn("the transfer journal '" + path +
                 "' is set aside and started anew: " + database.error().localizedDescription());
    // A failed openOwn has destroyed its database object by the time it returns, so that object no
    // longer uses the files moved here. The records in them are not carried over to the new
    // journal.
    setAside(*fileManager, path);
    database = openOwn(path);
  }
  if (!database) {
    logger->error("no transfer journal can be kept at '" + path +
                  "': " + database.error().localizedDescription());
    return nullptr;
  }
  return std::unique_ptr<TransferJournal>(new TransferJournal(std::move(*database), logger));
}

platform::Result<std::unique_ptr<SqliteDatabase>> TransferJournal::openOwn(
    const std::string& path) {
  auto database = SqliteDatabase::open(path);
  if (!database) return database;
  auto tables = (*database)->query("SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!tables) return std::unexpected(tables.error());
  if (tables->empty()) {
    for (const char* statement : schema) {
      if (auto made = (*database)->execute(statement); !made) return std::unexpected(made.error());
    }
    // The mark is written last, so a setup that broke off after its first table leaves a file
    // without a mark, which the next open refuses.
    if (auto marked =
            (*database)->execute("INSERT INTO mev_journal VALUES (?)", {std::string(format)});
        !marked) {
      return std::unexpected(marked.error());
    }
    return database;
  }
  auto marks = (*database)->query("SELECT format FROM mev_journal");
  // The size test must come before front(), which needs a row. A mark that is not text gives
  // nullopt and so differs from the format as well.
  if (!marks || marks->size() != 1 || textOf(marks->front().front()) != format) {
    return std::unexpected(foreign("The file is not a transfer journal of this format."));
  }
  // This only shows that the table can be queried; an empty one passes.
  auto probe = (*database)->query("SELECT * FROM mev_transfers LIMIT 1");
  if (!probe) return std::unexpected(probe.error());
  return database;
}

// A failed read gives the same empty list as an empty journal; only the log tells them apart.
std::vector<BackgroundTransferRecord> TransferJournal::load() {
  std::vector<BackgroundTransferRecord> records;
  auto rows = database_->query(
      "SELECT id, sequence, kind, url, path, state, bytes, total, priority, segments, "
      "error_code, error_message, options FROM mev_transfers ORDER BY sequence");
  if (!rows) {
    logFailure("read", rows.error());
    return records;
  }
  for (const auto& row : *rows) {
    // A row that cannot be understood is skipped but stays in the file.
    if (auto record = recordOf(row)) records.push_back(std::move(*record));
  }
  return records;
}

void TransferJournal::save(const BackgroundTransferRecord& record) {
  // The id is the primary key, so saving a known id replaces its whole row, and the record must be
  // complete each time. The values are bound in the order of the column list.
  auto saved = database_->execute(
      "INSERT OR REPLACE INTO mev_transfers (id, sequence, kind, url, path, state, bytes, total, "
      "priority, segments, error_code, error_message, options) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {record.id, record.sequence, actionName(record.kind), record.url, record.path,
       std::string(BackgroundTransferRecord::stateName(record.state)), record.bytes, record.total,
       std::int64_t{record.priority}, std::int64_t{record.segments}, optionalText(record.errorCode),
       optionalText(record.errorMessage), record.options});
  if (!saved) logFailure("written", saved.error());
}

void TransferJournal::remove(const std::string& id) {
  // An unknown id deletes nothing and is no failure.
  auto removed = database_->execute("DELETE FROM mev_transfers WHERE id = ?", {id});
  if (!removed) logFailure("written", removed.error());
}

void TransferJournal::logFailure(const std::string& what, const platform::AnyError& error) const {
  logger_->warn("the transfer journal could not be " + what + ": " + error.localizedDescription());
}

}  // namespace mev
