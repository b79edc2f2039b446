#pragma once
// The state behind a `Writer`, shared by the library's writing sources (not installed).

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tolm/format/reader.h"
#include "tolm/format/sqlite.h"
#include "tolm/format/writer.h"

namespace tolm::format {

struct Writer::Impl {
  explicit Impl(Connection connection) : connection(std::move(connection)) {}

  Connection connection;
  std::optional<Seal> seal;
  std::optional<std::string> document_row_id;
  MetaMap meta;
  bool trigram = false;
  // Prepared inserts by SQL text, kept between calls: preparing anew for every row would dominate a large
  // write. Declared after the connection, so they are finalized before it closes.
  std::map<std::string, Statement, std::less<>> statements;
};

// The cached statement of `sql`, prepared on first use. Callers reset it when done. Fails with `Sqlite`.
Result<Statement*> cached_statement(Writer::Impl& impl, std::string_view sql);

// Runs `sql` once with `values` bound to ?1, ?2..., through the writer's statement cache. The statement is
// reset and its bindings cleared afterwards, whatever the outcome. Fails with `Sqlite`.
Result<void> run_cached(Writer::Impl& impl, std::string_view sql, std::span<const SqlValue> values);

// Prepares `sql` anew, binds `values`, runs it once. Fails with `Sqlite`.
Result<void> run_once(const Connection& connection, std::string_view sql, std::span<const SqlValue> values = {});

// Commits an open batch; nothing when none is open.
Result<void> commit_open_batch(const Connection& connection);

}  // namespace tolm::format
