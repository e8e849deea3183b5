#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "mev/platform/foundation/Error.h"

struct sqlite3;

namespace mev::platform::storage {

/// One SQLite database file in WAL mode, with statements bound to values: a thin layer that keeps
/// the rest of the system free of SQLite itself.
///
///   auto db = SqliteDatabase::open("/C/journal.sqlite");
///   (*db)->execute("INSERT INTO t VALUES (?, ?)", {std::int64_t{1}, std::string("a")});
///   (*db)->query("SELECT a, b FROM t WHERE a = ?", {std::int64_t{1}})  => [[1, "a"]]
///
/// Failures are errors of the domain "MEVStorageErrorDomain" with SQLite's result code and text;
/// a file that is not a database fails at `open` (code 26, "file is not a database").
///
/// Thread rules: one thread at a time (the owner locks around it).
class SqliteDatabase {
 public:
  using Value = std::variant<std::monostate, std::int64_t, std::string>;
  using Row = std::vector<Value>;

  static inline constexpr std::string_view errorDomain = "MEVStorageErrorDomain";

  /// Opens or creates the database at `path`, switched to WAL mode and checked to be readable.
  static Result<std::unique_ptr<SqliteDatabase>> open(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  /// Runs one statement with `values` bound to its parameters, in order.
  Result<void> execute(const std::string& sql, const std::vector<Value>& values = {});
  /// Runs one statement and gives its rows (integers, texts, nulls).
  Result<std::vector<Row>> query(const std::string& sql, const std::vector<Value>& values = {});

 private:
  explicit SqliteDatabase(sqlite3* handle) : handle_(handle) {}
  Error lastError(const std::string& what) const;

  sqlite3* handle_;
};

}  // namespace mev::platform::storage
