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

// The same; but with `refuse_other_writer`, a schema that cannot be read for another program's sake
// (`FormatError::other_writer`) fails with that error instead of an issue.
Result<ValidationReport> validate_opened(PathConnection opened, ReportBuilder report, bool refuse_other_writer);

}  // namespace tolm::format
