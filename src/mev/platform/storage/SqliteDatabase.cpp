#include "mev/platform/storage/SqliteDatabase.h"

#include <sqlite3.h>

namespace mev::platform::storage {

namespace {

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

int bind(sqlite3_stmt* statement, int index, const SqliteDatabase::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    return sqlite3_bind_int64(statement, index, *number);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    // SQLite copies the text during the call, so the value need not outlive it.
    return sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                             SQLITE_TRANSIENT);
  }
  return sqlite3_bind_null(statement, index);
}

SqliteDatabase::Value column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_INTEGER:
      return std::int64_t{sqlite3_column_int64(statement, index)};
    // Floats and blobs land here too: a stored 1.5 comes back as the text "1.5".
    default: {
      // The text is fetched before the byte count, because fetching may convert the value and
      // change its size.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      return std::string(text ? text : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
    }
  }
}

}  // namespace

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const std::string& path) {
  sqlite3* handle = nullptr;
  const int opened = sqlite3_open_v2(
      path.c_str(), &handle,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  // Wrapped before the result is checked, since SQLite usually hands out a handle even when
  // opening fails, and that handle must still be closed.
  std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(handle));
  if (opened != SQLITE_OK) return std::unexpected(database->lastError("opened"));
  sqlite3_busy_timeout(handle, 2000);
  // A foreign or damaged file shows itself here, at the first read of its header.
  auto mode = database->query("PRAGMA journal_mode=WAL");
  if (!mode) return std::unexpected(mode.error());
  if (auto sync = database->execute("PRAGMA synchronous=NORMAL"); !sync) {
    return std::unexpected(sync.error());
  }
  return database;
}

SqliteDatabase::~SqliteDatabase() {
  sqlite3_close_v2(handle_);
}

Result<void> SqliteDatabase::execute(const std::string& sql, const std::vector<Value>& values) {
  auto rows = query(sql, values);
  if (!rows) return std::unexpected(rows.error());
  return {};
}

Result<std::vector<SqliteDatabase::Row>> SqliteDatabase::query(const std::string& sql,
                                                               const std::vector<Value>& values) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(lastError("prepared"));
  }
  Statement statement(raw);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so `values[0]` goes to index 1. A parameter left without a
    // value stays NULL, while a surplus value fails to bind.
    if (bind(raw, static_cast<int>(i + 1), values[i]) != SQLITE_OK) {
      return std::unexpected(lastError("bound"));
    }
  }
  std::vector<Row> rows;
  for (;;) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) return rows;
    // The error is built before `statement` is finalized on return; rows gathered so far are
    // dropped.
    if (step != SQLITE_ROW) return std::unexpected(lastError("run"));
    Row row;
    const int columns = sqlite3_column_count(raw);
    for (int i = 0; i < columns; ++i) row.push_back(column(raw, i));
    rows.push_back(std::move(row));
  }
}

Error SqliteDatabase::lastError(const std::string& what) const {
  // SQLite leaves the handle null when it cannot allocate one, so that case is reported as out of
  // memory.
  const int code = handle_ ? sqlite3_errcode(handle_) : SQLITE_NOMEM;
  std::string text = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
  return Error(std::string(errorDomain), code,
               "The journal statement couldn't be " + what + ": " + text);
}

}  // namespace mev::platform::storage
