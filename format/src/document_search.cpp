#include "tolm/format/document_search.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "cells.h"
#include "reader_impl.h"
#include "table.h"
#include "tolm/format/anchor.h"
#include "tolm/format/document.h"
#include "tolm/format/figure.h"
#include "tolm/format/space.h"
#include "tolm/format/text.h"
#include "tolm/format/unit.h"
#include "vector_rank.h"

namespace tolm::format {

namespace {

constexpr std::string_view trigram_table = "fragments_fts_trigram";
constexpr std::uint64_t largest_row_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Runs a prepared candidate statement and reads each row as (integer, float).
Result<std::vector<LexicalRow>> read_lexical_rows(Statement& statement) {
  std::vector<LexicalRow> rows;
  auto read = each_row(statement, [&](const Statement& row) -> Result<void> {
    rows.push_back({row.column_int64(0), row.column_double(1)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return rows;
}

// Full-text or trigram: the match expression and the row limit, both bound.
Result<std::vector<LexicalRow>> index_rows(const Reader& reader, const std::string& sql, const std::string& match,
                                           std::int64_t limit) {
  auto statement = kept_statement(reader, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->bind(1, match); !bound) return std::unexpected(std::move(bound.error()));
  if (auto bound = (*statement)->bind(2, limit); !bound) return std::unexpected(std::move(bound.error()));
  return read_lexical_rows(**statement);
}

// The scan: every item bound as text; only the item count and the row limit (integers) enter the SQL text.
Result<std::vector<LexicalRow>> scan_rows(const Reader& reader, const Query& query, std::int64_t limit) {
  const TableColumns* table = table_columns(reader, fragments_table.name);
  if (table == nullptr) return std::vector<LexicalRow>{};
  const std::string text = column_expr(reader, fragments_table, "text");
  std::string count;
  for (std::size_t i = 1; i <= query.items.size(); ++i) {
    if (i > 1) count += " + ";
    count += fmt::format("(instr({}, ?{}) > 0)", text, i);
  }
  const std::string filter = query.phrase_query ? fmt::format("h = {}", query.items.size()) : "h > 0";
  auto statement = reader.impl().connection.prepare(
      fmt::format("SELECT n, h FROM (SELECT {} AS n, ({}) AS h FROM {}) WHERE {} ORDER BY h DESC, n LIMIT {}",
                  column_expr(reader, fragments_table, "n"), count, sql_identifier(table->name), filter, limit));
  if (!statement) return std::unexpected(std::move(statement.error()));
  for (std::size_t i = 0; i < query.items.size(); ++i) {
    if (auto bound = statement->bind(static_cast<int>(i + 1), query.items[i]); !bound) {
      return std::unexpected(std::move(bound.error()));
    }
  }
  return read_lexical_rows(*statement);
}

// The statement of an index's candidates: `ranked` (rows `rowid` and `r`, best first, at most ?2), or with
// `held_only` those of them whose fragment the file holds, in the same order, the others left out after the
// limit. Null with `held_only` when the file has no fragments table, which holds none.
std::optional<std::string> index_sql(const Reader& reader, std::string_view index, std::string_view bm25_arguments,
                                     bool held_only) {
  const std::string ranked = fmt::format(
      "SELECT rowid{1}, bm25({0}{2}) AS r FROM {0} WHERE {0} MATCH ?1 ORDER BY r, rowid LIMIT ?2", index,
      held_only ? " AS n" : "", bm25_arguments);
  if (!held_only) return ranked;
  const TableColumns* table = table_columns(reader, fragments_table.name);
  if (table == nullptr) return std::nullopt;
  return fmt::format(
      "SELECT ranked.n, ranked.r FROM ({}) AS ranked WHERE EXISTS (SELECT 1 FROM {} WHERE {} = ranked.n) "
      "ORDER BY ranked.r, ranked.n",
      ranked, sql_identifier(table->name), column_expr(reader, fragments_table, "n"));
}

// `lexical_rows`, or with `held_only` its rows whose fragment the file holds (in one statement with the
// ranking: a scan's rows are the table's own).
Result<std::vector<LexicalRow>> candidate_rows(const Reader& reader, std::string_view query_text, std::uint64_t limit,
                                               bool held_only) {
  const ReadTransaction transaction(reader);
  const Query query = parse_query(query_text);
  const std::optional<std::string> match = match_expression(query);
  if (!match) return std::vector<LexicalRow>{};
  const auto row_limit = static_cast<std::int64_t>(std::min(limit, largest_row_limit));
  std::optional<std::string> sql;
  switch (lexical_strategy(reader, query)) {
    case LexicalStrategy::FullText:
      sql = index_sql(reader, reader.dialect() == Dialect::Legacy ? "fragmentos_fts" : "fragments_fts",
                      ", 1.0, 0.5, 0.5, 1.0", held_only);
      break;
    case LexicalStrategy::Trigram: sql = index_sql(reader, trigram_table, "", held_only); break;
    case LexicalStrategy::Scan: return scan_rows(reader, query, row_limit);
  }
  if (!sql) {
    // No fragment is held: the ranking still runs, so that it fails as it would with them.
    auto rows = candidate_rows(reader, query_text, limit, false);
    if (!rows) return rows;
    return std::vector<LexicalRow>{};
  }
  return index_rows(reader, *sql, *match, row_limit);
}

// The `target` text of a kind as the file's generation writes it.
std::string_view stored_target_text(const Reader& reader, TargetKind kind) {
  if (reader.dialect() != Dialect::Legacy) return target_kind_text(kind);
  switch (kind) {
    case TargetKind::Fragment: return "fragmento";
    case TargetKind::Unit: return "unidad";
    case TargetKind::Figure: return "figura";
  }
  return target_kind_text(kind);
}

// Record id to tie-break key: fragments by `n`, units by `ord`, figures none. A later row of an id wins.
struct RecordKeys {
  std::vector<FragmentId> records;  // each record's id and key, in the order read
  std::unordered_map<std::string_view, std::int64_t> by_id;  // views of the ids in `records`
  bool unique = false;  // no two records share an id

  // The key of `id`, read as row `row` of the vectors: vectors are mostly stored in the order of their
  // records, so the record of the same row is tried before the map.
  std::int64_t key(std::string_view id, std::size_t row) const {
    if (unique && row < records.size() && records[row].id == id) return records[row].n;
    auto found = by_id.find(id);
    return found == by_id.end() ? unknown_record_key : found->second;
  }
};

Result<RecordKeys> record_keys(const Reader& reader, TargetKind kind) {
  RecordKeys keys;
  if (kind == TargetKind::Fragment) {
    auto fragments = fragment_ids(reader);
    if (!fragments) return std::unexpected(std::move(fragments.error()));
    keys.records = std::move(*fragments);
  } else if (kind == TargetKind::Unit) {
    auto units = read_units(reader);
    if (!units) return std::unexpected(std::move(units.error()));
    keys.records.reserve(units->size());
    for (Unit& unit : *units) keys.records.push_back({std::move(unit.id), unit.ord});
  }
  keys.by_id.reserve(keys.records.size());
  for (const FragmentId& record : keys.records) keys.by_id.insert_or_assign(record.id, record.n);
  keys.unique = keys.by_id.size() == keys.records.size();
  return keys;
}

// The size of the database in bytes: SQLite never counts more pages than the file holds, so no more vector
// bytes than this can arrive. The largest value when it cannot be read (it only bounds a reservation).
std::uint64_t database_bytes(const Reader& reader) {
  auto pages = reader.impl().connection.query_value("PRAGMA page_count");
  auto page_size = reader.impl().connection.query_value("PRAGMA page_size");
  if (!pages || !page_size || !std::holds_alternative<std::int64_t>(*pages) ||
      !std::holds_alternative<std::int64_t>(*page_size)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(std::get<std::int64_t>(*pages), 0));
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(std::get<std::int64_t>(*page_size), 0));
  return size == 0 || count <= largest / size ? count * size : largest;
}

// What reading the vectors of (space, kind) gave: the entry for the cache, or, when its bytes could not have
// fit in the cache, every row's score, made while the rows were read, without keeping their bytes.
struct LoadedVectors {
  std::optional<CachedVectors> entry;
  std::vector<std::string> ids;
  std::vector<std::int64_t> keys;
  std::vector<double> scores;
};

// Rows scored and dropped at a time once an entry has outgrown its room: about 256 KiB of blobs, which stay
// in the processor's caches between being read and being scored.
std::size_t stream_rows(std::size_t stride) {
  return std::max<std::size_t>(16, (std::size_t{256} << 10) / std::max<std::size_t>(stride, 1));
}

// Reads the stored vectors of (space, kind). Rows are checked one by one as they come and nothing is sized
// from what the file says it holds. While the entry's bytes stay within `room` (what the cache has left) it
// is kept whole; beyond that it could not be cached anyway, so the rows are scored against `query` a slice at
// a time and their bytes dropped.
Result<LoadedVectors> load_vectors(const Reader& reader, std::string_view space_id, TargetKind kind,
                                   VectorShape shape, std::span<const float> query, bool normalized,
                                   std::uint64_t room) {
  auto keys = record_keys(reader, kind);
  if (!keys) return std::unexpected(std::move(keys.error()));
  LoadedVectors loaded;
  CachedVectors vectors(shape.dtype, shape.dims);
  const TableColumns* table = table_columns(reader, vectors_table.name);
  if (table == nullptr) {
    loaded.entry = std::move(vectors);
    return loaded;
  }
  vectors.limit_growth(std::min(room, database_bytes(reader)));
  // Sized once, before the first row: growing by doubling had the system clear fresh pages at every step. A
  // record has one vector of a space, so its records bound the rows (a hint: more rows still fit).
  if (vectors.stride() > 0) {
    const std::uint64_t rows_in_room = room / vectors.stride() + 1;
    vectors.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(keys->records.size(), rows_in_room)));
  }
  auto column = [&](std::string_view name) { return column_expr(reader, vectors_table, name); };
  // A file of one space holds nothing but its rows: reading the table straight through costs less than
  // finding each row through the primary key's index.
  const auto& spaces = reader.impl().search_spaces;
  const bool one_space = spaces && spaces->size() <= 1;
  auto kept = kept_statement(reader, fmt::format("SELECT {}, {} FROM {}{} WHERE {} = ?1 AND {} = ?2", column("id"),
                                                  column("data"), sql_identifier(table->name),
                                                  one_space ? " NOT INDEXED" : "", column("space"),
                                                  column("target")));
  if (!kept) return std::unexpected(std::move(kept.error()));
  Statement& statement = **kept;
  if (auto bound = statement.bind(1, std::string(space_id)); !bound) return std::unexpected(std::move(bound.error()));
  if (auto bound = statement.bind(2, std::string(stored_target_text(reader, kind))); !bound) {
    return std::unexpected(std::move(bound.error()));
  }

  bool streaming = false;
  auto score_and_drop = [&]() -> Result<void> {
    auto scores = cached_vector_scores(vectors, query, normalized);
    if (!scores) return std::unexpected(std::move(scores.error()));
    for (std::size_t j = 0; j < vectors.size(); ++j) loaded.ids.emplace_back(vectors.id(j));
    loaded.keys.insert(loaded.keys.end(), vectors.keys().begin(), vectors.keys().end());
    loaded.scores.insert(loaded.scores.end(), scores->begin(), scores->end());
    vectors.clear();
    return {};
  };
  const std::size_t slice = stream_rows(vectors.stride());
  auto read = each_row(statement, [&](const Statement& row) -> Result<void> {
    auto id = text_cell(row, 0, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    // Only a blob holds a vector; any other cell counts as no bytes and fails the length check.
    std::span<const std::uint8_t> blob;
    if (row.column_type(1) == SqlType::Blob) blob = row.column_blob(1);
    const std::int64_t tie_key = keys->key(*id, vectors.size() + loaded.ids.size());
    if (auto appended = vectors.append(std::move(*id), tie_key, blob); !appended) return appended;
    if (!streaming && vectors.data_bytes() > room) streaming = true;
    if (streaming && vectors.size() >= slice) return score_and_drop();
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!streaming) {
    vectors.release_spare();
    loaded.entry = std::move(vectors);
    return loaded;
  }
  if (auto scored = score_and_drop(); !scored) return std::unexpected(std::move(scored.error()));
  return loaded;
}

// A ranked list of stored vectors with the tie-break key of each.
struct RankedVectors {
  std::vector<ScoredVector> scored;
  std::vector<std::int64_t> keys;
};

Result<RankedVectors> rank_vectors(const Reader& reader, std::string_view space_id, std::span<const float> query,
                                   TargetKind kind, std::size_t keep) {
  auto spaces = search_spaces(reader);
  if (!spaces) return std::unexpected(std::move(spaces.error()));
  const auto space = std::ranges::find(*spaces, space_id, &Space::id);
  if (space == spaces->end()) return fail(FormatErrorKind::Vector, fmt::format("unknown space `{}`", space_id));
  auto shape = vector_query_shape(space_id, space->dtype, space->dims, query.size());
  if (!shape) return std::unexpected(std::move(shape.error()));
  const bool normalized = space->normalized;

  try {
    RankedVectors result;
    // `id(row)`: the row's id.
    auto take = [&](const auto& id, std::span<const std::int64_t> keys, const std::vector<RankedRow>& ranked) {
      result.scored.reserve(ranked.size());
      result.keys.reserve(ranked.size());
      for (const RankedRow& r : ranked) {
        result.scored.push_back({std::string(id(r.row)), r.score});
        result.keys.push_back(keys[r.row]);
      }
    };

    VectorCache& cache = reader.impl().vector_cache;
    VectorCache::Entry entry = cache.find(space_id, kind);
    if (!entry) {
      auto loaded = load_vectors(reader, space_id, kind, *shape, query, normalized, cache.room());
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      if (!loaded->entry) {
        take([&](std::size_t row) -> const std::string& { return loaded->ids[row]; }, loaded->keys,
             rank_scored_rows(loaded->ids, loaded->keys, loaded->scores, keep));
        return result;
      }
      entry = std::make_shared<const CachedVectors>(std::move(*loaded->entry));
      // Once cached, the vectors are read from the cache alone: the pages that held them, which fill the
      // connection's page cache and would count as much again in its memory, are let go of.
      if (cache.insert(space_id, kind, entry)) reader.impl().connection.release_cached_pages();
    }
    auto ranked = rank_cached_rows(*entry, query, normalized, keep);
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    take([&](std::size_t row) { return entry->id(row); }, entry->keys(), *ranked);
    return result;
  } catch (const std::bad_alloc&) {
    return fail(FormatErrorKind::TooLarge, fmt::format("no memory to search the vectors of space `{}`", space_id));
  }
}

// Past this many units of hits, every unit's id and ord is read rather than binding each id.
constexpr std::size_t units_per_statement = 500;

// The ords of the units of `hits`, as an index of every unit by id would answer them (the later of two units
// of one id). Generation 5 reads the rows of those unit ids only (all rows when there are very many);
// generation 4 numbers its units by their order among all, so it reads every row's id and ord.
Result<UnitOrds> read_unit_ords(const Reader& reader, std::span<const FragmentHit> hits) {
  std::vector<std::string_view> units;
  for (const FragmentHit& hit : hits) units.push_back(hit.fragment.unit);
  std::ranges::sort(units);
  units.erase(std::unique(units.begin(), units.end()), units.end());
  std::optional<SqlCondition> condition;
  if (reader.dialect() != Dialect::Legacy && units.size() <= units_per_statement) {
    SqlCondition in{column_expr(reader, units_table, "id") + " IN (", {}};
    for (std::size_t i = 0; i < units.size(); ++i) {
      in.sql += i == 0 ? "?" : ", ?";
      in.params.emplace_back(std::string(units[i]));
    }
    in.sql += ")";
    condition = std::move(in);
  }
  auto rows = select_rows(reader, units_table, {"id", "ord"}, condition, "ord, id");
  if (!rows) return std::unexpected(std::move(rows.error()));
  UnitOrds ords;
  ords.reserve(rows->size());
  for (const Json& row : *rows) {
    const auto id = row.find("id");
    const auto ord = row.find("ord");
    if (id == row.end() || ord == row.end() || !id->is_string() || !ord->is_number_integer()) continue;
    ords.insert_or_assign(id->get<std::string>(), ord->get<std::int64_t>());
  }
  return ords;
}

// The hit of a fragment read for a search.
FragmentHit hit_of(Fragment fragment, const FragmentSearch& search, std::vector<std::string> kinds, double score) {
  SearchHit hit = fragment_hit(fragment, search.document, std::move(kinds), score);
  return FragmentHit{std::move(hit), std::move(fragment), std::nullopt};
}

// The fragments of `numbers`, in that order, as hits, read in one statement; numbers without a fragment give
// none.
template <class KindsOf>
Result<std::vector<FragmentHit>> hits_by_number(const Reader& reader, const FragmentSearch& search,
                                                std::span<const std::int64_t> numbers, std::span<const double> scores,
                                                KindsOf&& kinds_of) {
  std::vector<FragmentHit> hits;
  if (numbers.empty()) return hits;
  auto fragments = read_fragments_by_n(reader, numbers);
  if (!fragments) return std::unexpected(std::move(fragments.error()));
  hits.reserve(fragments->size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    auto found = fragments->find(numbers[i]);
    if (found == fragments->end()) continue;
    hits.push_back(hit_of(std::move(found->second), search, kinds_of(i), scores[i]));
  }
  return hits;
}

// Lexical rows as entries found lexically with the rows' scores.
std::vector<FusedEntry> lexical_entries(const std::vector<LexicalRow>& rows) {
  std::vector<FusedEntry> entries;
  entries.reserve(rows.size());
  for (const LexicalRow& row : rows) entries.push_back({.n = row.n, .score = row.score, .lexical = true});
  return entries;
}

// The entries of a lexical or hybrid ranking, best first, before any fragment is read.
Result<std::vector<FusedEntry>> entries_of(const Reader& reader, const FragmentSearch& search) {
  if (search.ranking == FragmentRanking::Hybrid) {
    return hybrid_entries(reader, search.query_text, search.query_vector, search.space_id, search.limit);
  }
  auto rows = lexical_rows(reader, search.query_text, search.limit);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return lexical_entries(*rows);
}

// The hits of `entries`, their fragments read all at once by `n`, before any unit ord.
Result<std::vector<FragmentHit>> hits_of_entries(const Reader& reader, const FragmentSearch& search,
                                                 std::span<const FusedEntry> entries) {
  std::vector<std::int64_t> numbers;
  std::vector<double> scores;
  numbers.reserve(entries.size());
  scores.reserve(entries.size());
  for (const FusedEntry& entry : entries) {
    numbers.push_back(entry.n);
    scores.push_back(entry.score);
  }
  return hits_by_number(reader, search, numbers, scores, [&](std::size_t i) { return fused_kinds(entries[i]); });
}

}  // namespace

// One statement looks them all up (the numbers bound as one JSON array), so that the file is locked and its
// header read once, not once each.
Result<std::vector<bool>> fragments_held(const Reader& reader, std::span<const std::int64_t> numbers) {
  std::vector<bool> held(numbers.size(), false);
  const TableColumns* table = table_columns(reader, fragments_table.name);
  if (table == nullptr || numbers.empty()) return held;
  if (numbers.size() == 1) {
    // One number, as a merge of many documents asks of each: a plain lookup, without a list to build and parse.
    auto statement = kept_statement(reader, fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE {} = ?1)",
                                                        sql_identifier(table->name),
                                                        column_expr(reader, fragments_table, "n")));
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = (*statement)->bind(1, numbers.front()); !bound) return std::unexpected(std::move(bound.error()));
    auto read = each_row(**statement, [&](const Statement& row) -> Result<void> {
      held.front() = row.column_int64(0) != 0;
      return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return held;
  }
  auto statement = kept_statement(
      reader, fmt::format("SELECT key FROM json_each(?1) WHERE EXISTS (SELECT 1 FROM {} WHERE {} = json_each.value)",
                          sql_identifier(table->name), column_expr(reader, fragments_table, "n")));
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->bind(1, fmt::format("[{}]", fmt::join(numbers, ","))); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  auto read = each_row(**statement, [&](const Statement& row) -> Result<void> {
    const std::int64_t index = row.column_int64(0);
    if (index >= 0 && static_cast<std::uint64_t>(index) < held.size()) held[static_cast<std::size_t>(index)] = true;
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return held;
}

namespace {

// The ranked hits with their fragments, before any unit ord.
Result<std::vector<FragmentHit>> ranked_hits(const Reader& reader, const FragmentSearch& search) {
  switch (search.ranking) {
    case FragmentRanking::Lexical:
    case FragmentRanking::Hybrid: break;
    case FragmentRanking::Vector: {
      auto scored = vector_scores(reader, search.space_id, search.query_vector, TargetKind::Fragment,
                                  static_cast<std::size_t>(std::min<std::uint64_t>(search.limit, SIZE_MAX)));
      if (!scored) return std::unexpected(std::move(scored.error()));
      std::vector<FragmentHit> hits;
      for (const ScoredVector& vector : *scored) {
        auto fragment = read_fragment(reader, vector.id);
        if (!fragment) return std::unexpected(std::move(fragment.error()));
        if (*fragment) hits.push_back(hit_of(std::move(**fragment), search, {"vector"}, vector.score));
      }
      return hits;
    }
  }
  auto entries = entries_of(reader, search);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return hits_of_entries(reader, search, *entries);
}

// The ords of the hits' units, as `search` asks.
Result<void> add_unit_ords(const Reader& reader, const FragmentSearch& search, std::vector<FragmentHit>& hits) {
  if (hits.empty() || !search.with_unit_ords) return {};
  UnitOrds read;
  const UnitOrds* ords = search.unit_ords;
  if (ords == nullptr) {
    auto found = read_unit_ords(reader, hits);
    if (!found) return std::unexpected(std::move(found.error()));
    read = std::move(*found);
    ords = &read;
  }
  for (FragmentHit& hit : hits) {
    if (const auto ord = ords->find(hit.fragment.unit); ord != ords->end()) hit.unit_ord = ord->second;
  }
  return {};
}

// The hits of a search of the document's own fragments, as `lexical_search` and its kin return them.
Result<std::vector<SearchHit>> bare_hits(const Reader& reader, FragmentSearch search) {
  const std::string document = search_document_id(reader);
  search.document = document;
  auto found = search_fragments(reader, search);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<SearchHit> hits;
  hits.reserve(found->size());
  for (FragmentHit& hit : *found) hits.push_back(std::move(hit.hit));
  return hits;
}

}  // namespace

std::string search_document_id(const Reader& reader) {
  auto document = read_document(reader);
  if (!document) return "unknown";
  return document_uri_id(document->source_sha256);
}

SearchHit fragment_hit(const Fragment& fragment, std::string_view document, std::vector<std::string> kinds,
                       double score) {
  Locator locator = parse_anchor(fragment.anchor, fragment.anchor_end.value_or(Json()));
  locator.document = document;
  return SearchHit{fragment.id, std::move(kinds), locator.uri(), fragment.anchor, score, TargetKind::Fragment};
}

LexicalStrategy lexical_strategy(const Reader& reader, const Query& query) {
  if (!query.has_cjk) return LexicalStrategy::FullText;
  const bool long_items = std::ranges::all_of(query.items, [](const std::string& item) {
    return code_point_count(item) >= 3;
  });
  if (long_items && reader.schema().tables.contains(std::string(trigram_table))) return LexicalStrategy::Trigram;
  return LexicalStrategy::Scan;
}

Result<std::vector<LexicalRow>> lexical_rows(const Reader& reader, std::string_view query_text,
                                             std::uint64_t limit) {
  return candidate_rows(reader, query_text, limit, false);
}

Result<std::vector<SearchHit>> lexical_search(const Reader& reader, std::string_view query_text,
                                              std::uint64_t limit) {
  return bare_hits(reader, {.ranking = FragmentRanking::Lexical, .query_text = query_text, .limit = limit});
}

Result<std::vector<FragmentId>> fragment_ids(const Reader& reader) {
  std::vector<FragmentId> ids;
  const TableColumns* table = table_columns(reader, fragments_table.name);
  if (table == nullptr) return ids;
  auto statement = kept_statement(reader, fmt::format("SELECT {}, {} FROM {}",
                                                       column_expr(reader, fragments_table, "id"),
                                                       column_expr(reader, fragments_table, "n"),
                                                       sql_identifier(table->name)));
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto read = each_row(**statement, [&](const Statement& row) -> Result<void> {
    ids.push_back({std::string(row.column_text(0)), row.column_int64(1)});
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return ids;
}

Result<std::vector<ScoredVector>> vector_scores(const Reader& reader, std::string_view space_id,
                                                std::span<const float> query, TargetKind kind, std::size_t keep) {
  auto ranked = rank_vectors(reader, space_id, query, kind, keep);
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  return std::move(ranked->scored);
}

Result<std::vector<SearchHit>> vector_search(const Reader& reader, std::string_view space_id,
                                             std::span<const float> query, TargetKind kind, std::uint64_t limit) {
  if (kind == TargetKind::Fragment) {
    return bare_hits(reader,
                     {.ranking = FragmentRanking::Vector, .space_id = space_id, .query_vector = query, .limit = limit});
  }
  auto scored = vector_scores(reader, space_id, query, kind,
                              static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)));
  if (!scored) return std::unexpected(std::move(scored.error()));
  std::vector<SearchHit> hits;
  if (scored->empty()) return hits;
  const std::string document = search_document_id(reader);
  // Units and figures: one read of the records, keyed by id (a later record of an id wins).
  std::unordered_map<std::string, Json> anchors;
  if (kind == TargetKind::Unit) {
    auto units = read_units(reader);
    if (!units) return std::unexpected(std::move(units.error()));
    for (Unit& unit : *units) anchors.insert_or_assign(std::move(unit.id), std::move(unit.anchor));
  } else {
    auto figures = read_figures(reader);
    if (!figures) return std::unexpected(std::move(figures.error()));
    for (Figure& figure : *figures) anchors.insert_or_assign(std::move(figure.id), std::move(figure.anchor));
  }
  for (const ScoredVector& vector : *scored) {
    auto found = anchors.find(vector.id);
    if (found != anchors.end()) hits.push_back(record_hit(kind, vector.id, found->second, document, vector.score));
  }
  return hits;
}

Result<std::vector<FusedEntry>> hybrid_entries(const Reader& reader, std::string_view query_text,
                                               std::span<const float> query_vector, std::string_view space_id,
                                               std::uint64_t limit) {
  const ReadTransaction transaction(reader);
  const std::uint64_t depth = hybrid_depth(limit);
  // The vectors first: caching them lets go of the connection's cached pages, and the index pages the lexical
  // part reads after them stay cached for the next search.
  auto vectors = rank_vectors(reader, space_id, query_vector, TargetKind::Fragment,
                              static_cast<std::size_t>(std::min<std::uint64_t>(depth, SIZE_MAX)));
  if (!vectors) return std::unexpected(std::move(vectors.error()));
  auto lexical = lexical_rows(reader, query_text, depth);
  if (!lexical) return std::unexpected(std::move(lexical.error()));
  // The fragment of each candidate: the key it was ranked with is the `n` of its id, read with the vectors.
  // Only a vector of no fragment carries `unknown_record_key`, which a fragment's own `n` may also be; then
  // the fragments are read again to tell the two apart.
  std::vector<FragmentId> fragments;
  if (std::ranges::find(vectors->keys, unknown_record_key) == vectors->keys.end()) {
    for (std::size_t i = 0; i < vectors->scored.size(); ++i) {
      fragments.push_back({vectors->scored[i].id, vectors->keys[i]});
    }
  } else {
    auto all = fragment_ids(reader);
    if (!all) return std::unexpected(std::move(all.error()));
    fragments = std::move(*all);
  }
  return fuse_rankings(*lexical, vectors->scored, fragments, limit);
}

Result<std::vector<SearchHit>> hybrid_search(const Reader& reader, std::string_view query_text,
                                             std::span<const float> query_vector, std::string_view space_id,
                                             std::uint64_t limit) {
  return bare_hits(reader, {.ranking = FragmentRanking::Hybrid,
                            .query_text = query_text,
                            .space_id = space_id,
                            .query_vector = query_vector,
                            .limit = limit});
}

Result<std::vector<FragmentHit>> search_fragments(const Reader& reader, const FragmentSearch& search) {
  const ReadTransaction transaction(reader);
  auto hits = ranked_hits(reader, search);
  if (!hits) return hits;
  if (auto ords = add_unit_ords(reader, search, *hits); !ords) return std::unexpected(std::move(ords.error()));
  return hits;
}

Result<std::vector<FusedEntry>> ranked_entries(const Reader& reader, const FragmentSearch& search, bool only_held) {
  const ReadTransaction transaction(reader);
  if (search.ranking == FragmentRanking::Vector) return std::vector<FusedEntry>{};
  if (search.ranking == FragmentRanking::Lexical) {
    auto rows = candidate_rows(reader, search.query_text, search.limit, only_held);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return lexical_entries(*rows);
  }
  auto entries = entries_of(reader, search);
  if (!entries || !only_held) return entries;
  std::vector<std::int64_t> numbers;
  numbers.reserve(entries->size());
  for (const FusedEntry& entry : *entries) numbers.push_back(entry.n);
  auto held = fragments_held(reader, numbers);
  if (!held) return std::unexpected(std::move(held.error()));
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if ((*held)[i]) (*entries)[kept++] = (*entries)[i];
  }
  entries->resize(kept);
  return entries;
}

Result<CheckedEntries> ranked_entries_checked(const Reader& reader, const FragmentSearch& search, std::size_t check) {
  const ReadTransaction transaction(reader);
  auto entries = ranked_entries(reader, search, false);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<std::int64_t> numbers;
  numbers.reserve(std::min(check, entries->size()));
  for (std::size_t i = 0; i < entries->size() && i < check; ++i) numbers.push_back((*entries)[i].n);
  auto held = fragments_held(reader, numbers);
  if (!held) return std::unexpected(std::move(held.error()));
  return CheckedEntries{std::move(*entries), std::move(*held)};
}

Result<std::vector<FragmentHit>> entry_hits(const Reader& reader, const FragmentSearch& search,
                                            std::span<const FusedEntry> entries) {
  const ReadTransaction transaction(reader);
  auto hits = hits_of_entries(reader, search, entries);
  if (!hits) return hits;
  if (auto ords = add_unit_ords(reader, search, *hits); !ords) return std::unexpected(std::move(ords.error()));
  return hits;
}

}  // namespace tolm::format
