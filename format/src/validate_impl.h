#pragma once
// Validating a file the library has already connected to, shared by the validator and its tests (not
// installed).

#include "connect.h"
#include "tolm/format/validate.h"
#include "tolm/format/validation_report.h"

namespace tolm::format {

// Validates a file opened by `connect_path`, recording into `report` (normally empty). The connection is
// dropped when the call returns.
ValidationReport validate_document(PathConnection opened, ReportBuilder report);

// The same; but with `refuse_unreadable`, a schema that cannot be read for a reason that says nothing of the
// document (`FormatError::says_nothing_of_document`: another program's write, a failure of the disk) fails
// with that error instead of an issue.
Result<ValidationReport> validate_opened(PathConnection opened, ReportBuilder report, bool refuse_unreadable);

}  // namespace tolm::format
