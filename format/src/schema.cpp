/*
 * Holds the SQL script that lays out a document database and hands it out as one string view.
 * Units, sections, fragments, figures, vectors and provenance rows each name their document by id.
 * The statements are plain CREATE ones, so running the script on a database that already has these
 * tables fails. The page size comes first because SQLite fixes it once the database has content.
 * The full-text table keeps no copy of its text but reads it from fragments by rowid n, and the
 * script defines no trigger, so a write to fragments does not by itself update that index.
 */
#include "tolm/format/schema.h"

namespace tolm::format {
namespace {

// The schema is data of the file format: columns in their fixed order, JSON-text columns as TEXT.
constexpr std::string_view schema_sql = R"sql(PRAGMA page_size = 4096;
CREATE TABLE tolm_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE documents (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  metadata TEXT NOT NULL,
  source_sha256 TEXT NOT NULL,
  source_ref TEXT,
  mime TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  unit_count INTEGER NOT NULL,
  duration REAL,
  created TEXT NOT NULL,
  updated TEXT NOT NULL,
  title TEXT,
  authors TEXT,
  year INTEGER,
  language TEXT,
  rights TEXT
);
CREATE TABLE units (
  id TEXT PRIMARY KEY,
  document TEXT NOT NULL REFERENCES documents(id),
  ord INTEGER NOT NULL,
  anchor TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  notes TEXT,
  header TEXT,
  footer TEXT,
  image TEXT,
  thumbnail TEXT,
  reader TEXT NOT NULL,
  confidence REAL NOT NULL DEFAULT 1,
  printed TEXT,
  t0 REAL,
  t1 REAL,
  words TEXT
);
CREATE INDEX units_doc ON units(document, ord);
CREATE INDEX units_printed ON units(document, printed);
CREATE TABLE sections (
  id TEXT PRIMARY KEY,
  document TEXT NOT NULL,
  parent TEXT,
  level INTEGER NOT NULL,
  title TEXT NOT NULL,
  unit_from TEXT NOT NULL,
  unit_to TEXT,
  summary TEXT
);
CREATE TABLE fragments (
  n INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  document TEXT NOT NULL,
  unit TEXT NOT NULL,
  ord INTEGER NOT NULL,
  text TEXT NOT NULL,
  context TEXT NOT NULL DEFAULT '',
  section TEXT,
  anchor TEXT NOT NULL,
  anchor_end TEXT,
  search_text TEXT
);
CREATE INDEX fragments_doc ON fragments(document, ord);
CREATE INDEX fragments_unit ON fragments(unit);
CREATE VIRTUAL TABLE fragments_fts USING fts5(text, context, section, search_text, content='fragments', content_rowid='n', tokenize='unicode61 remove_diacritics 2');
CREATE TABLE figures (
  id TEXT PRIMARY KEY,
  document TEXT NOT NULL,
  unit TEXT NOT NULL,
  image TEXT NOT NULL,
  caption TEXT,
  description TEXT,
  anchor TEXT NOT NULL
);
CREATE TABLE spaces (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  version TEXT,
  dims INTEGER NOT NULL,
  dtype TEXT NOT NULL DEFAULT 'f32',
  normalized INTEGER NOT NULL DEFAULT 1,
  truncated_from INTEGER,
  modalities TEXT NOT NULL,
  task_prefixes TEXT,
  created TEXT
);
CREATE TABLE vectors (
  target TEXT NOT NULL,
  id TEXT NOT NULL,
  space TEXT NOT NULL REFERENCES spaces(id),
  document TEXT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (target, id, space)
);
CREATE TABLE blobs (key TEXT PRIMARY KEY, mime TEXT NOT NULL, sha256 TEXT NOT NULL, data BLOB NOT NULL);
CREATE TABLE provenance (
  document TEXT NOT NULL,
  stage TEXT NOT NULL,
  provider TEXT,
  model TEXT,
  detail TEXT,
  ms INTEGER,
  at TEXT NOT NULL
);
CREATE TABLE extensions (name TEXT PRIMARY KEY, version TEXT NOT NULL, required INTEGER NOT NULL DEFAULT 0);
)sql";

}  // namespace

// The view points at a constant with static storage, so it stays valid for the life of the
// program. The text is many statements: Connection::exec runs them one after another, whereas
// Connection::prepare would compile the first and ignore the rest.
std::string_view current_schema_sql() { return schema_sql; }

}  // namespace tolm::format
