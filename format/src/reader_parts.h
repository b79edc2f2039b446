#pragma once
// What the layers below a Reader's state (the table layer, table.h) may use of an open Reader: its
// connection and the state the table layer keeps per Reader. The Reader's state (reader_impl.h) holds both
// and reader.cpp hands them out, so those layers need not see the state itself: they depend on this
// contract, and the state on theirs, never on each other's insides (not installed).

#include "sqlite.h"
#include "tolm/format/reader.h"

namespace tolm::format {

struct TableState;  // table.h

// The Reader's connection. Its use follows the Reader's thread-safety (one thread at a time).
Connection& reader_connection(const Reader& reader);

// The state the table layer keeps for this Reader, as long as it lives.
TableState& reader_table_state(const Reader& reader);

}  // namespace tolm::format
