/*
 * Turns each kind of failure into one value type: a factory stores a kind with the bare detail,
 * such as an id or a reader's text, and message() adds the wording for that kind when it is asked
 * for. The detail therefore stays without a prefix until then, and a prefix put in by a caller
 * would show up twice. Checksum and Io failures carry extra fields, set after construction.
 */
#include "tolm/infer/error.h"

#include <fmt/format.h>

#include <utility>

namespace tolm::infer {

InferError InferError::not_in_catalog(std::string id) {
  return {InferErrorKind::NotInCatalog, std::move(id)};
}
InferError InferError::not_downloaded(std::string id) {
  return {InferErrorKind::NotDownloaded, std::move(id)};
}
InferError InferError::load(std::string text) { return {InferErrorKind::Load, std::move(text)}; }
InferError InferError::inference(std::string text) {
  return {InferErrorKind::Inference, std::move(text)};
}
InferError InferError::bad_input(std::string text) {
  return {InferErrorKind::BadInput, std::move(text)};
}
InferError InferError::unsupported(std::string text) {
  return {InferErrorKind::Unsupported, std::move(text)};
}
InferError InferError::download(std::string text) {
  return {InferErrorKind::Download, std::move(text)};
}

// `text_` holds the file name here; the two digests go to fields of their own, which message()
// joins in one sentence.
InferError InferError::checksum(std::string file, std::string expected, std::string got) {
  InferError e{InferErrorKind::Checksum, std::move(file)};
  e.expected_ = std::move(expected);
  e.got_ = std::move(got);
  return e;
}

// Keeps the code itself beside its text. On Linux, a missing file gives "No such file or directory
// (os error 2)", and message() puts "io: " before it.
InferError InferError::io(std::error_code code) {
  InferError e{InferErrorKind::Io, fmt::format("{} (os error {})", code.message(), code.value())};
  e.code_ = code;
  return e;
}

InferError InferError::json(std::string reader_message) {
  return {InferErrorKind::Json, std::move(reader_message)};
}

InferError InferError::json(std::string_view reader_message, std::uint64_t line,
                            std::uint64_t column) {
  return {InferErrorKind::Json, fmt::format("{} at line {} column {}", reader_message, line, column)};
}

InferError InferError::other(std::string text) { return {InferErrorKind::Other, std::move(text)}; }

std::string InferError::message() const {
  switch (kind_) {
    case InferErrorKind::NotInCatalog: return "model not in the catalog: " + text_;
    case InferErrorKind::NotDownloaded: return "model not downloaded: " + text_;
    case InferErrorKind::Load: return "could not load: " + text_;
    case InferErrorKind::Inference: return "inference failed: " + text_;
    case InferErrorKind::BadInput: return "bad input: " + text_;
    case InferErrorKind::Unsupported: return "unsupported: " + text_;
    case InferErrorKind::Download: return "download failed: " + text_;
    case InferErrorKind::Checksum:
      return fmt::format("checksum mismatch for {}: expected {}, got {}", text_, expected_, got_);
    case InferErrorKind::Io: return "io: " + text_;
    case InferErrorKind::Json: return "json: " + text_;
    case InferErrorKind::Other: return text_;
  }
  return text_;  // unreachable: every kind is handled above
}

}  // namespace tolm::infer
