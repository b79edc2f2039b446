#pragma once
// Copying an opened document of generation 5 or 4 into a new `Writer`, as a generation-5 document. The
// readers already hand generation-4 rows out in their current form, so the copy is the same for both
// generations; only the meta map is adjusted for a generation-4 source.
//
// Thread-safety: the reader is only read and is used by one thread at a time.

#include "tolm/format/error.h"
#include "tolm/format/reader.h"
#include "tolm/format/writer.h"

namespace tolm::format {

// A new, unfinished writer holding a copy of the document; its owner may add to it, then finishes it (which
// rebuilds the full-text indexes from the copied fragments). The copy, in order:
//   meta      every entry of the source; for generation 4 "tolm_version" becomes "5.0", "converted_from" the
//             source's version text, "generator" moves to "source_generator", "fts_pendiente" is dropped;
//             for either generation "content_sha256", "signature" and "signer" are dropped (a copy is never
//             sealed, and the writer's seal stays absent)
//   rows      the document (which becomes `document_row_id`), units, sections, fragments, figures; every
//             space followed by its stored vectors, unchecked, with the document row's id as their document;
//             every blob still readable by its listed key, its digest computed anew; provenance; extensions
//   trigram   on when the source has a table named "fragments_fts_trigram"
// The rows are written in one transaction, committed before the writer is returned. The first failure of a
// read or a write is returned and the partial writer dropped: the readers' errors, or `Sqlite` for rows the
// schema refuses (a unit whose document is not the document row, a non-finite confidence, two fragments with
// one id).
Result<Writer> convert_to_current(const Reader& reader);

// The same copy into a writer whose database is the file at `file` (`create_writer_in_file`, writer.h), so
// that copying a document of any size takes bounded memory. On failure the file holds what was written.
Result<Writer> convert_to_current_in_file(const Reader& reader, const std::filesystem::path& file);

}  // namespace tolm::format
