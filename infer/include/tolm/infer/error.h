#pragma once
// The one error type of the inference library. Every fallible operation returns
// std::expected<T, InferError>; the library never logs or recovers from these errors itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tolm::infer {

// The eleven kinds of failure, in this fixed order.
enum class InferErrorKind : std::uint8_t {
  NotInCatalog,   // payload: the model id
  NotDownloaded,  // payload: the model id
  Load,           // payload: text
  Inference,      // payload: text
  BadInput,       // payload: text
  Unsupported,    // payload: text
  Download,       // payload: text
  Checksum,       // payload: file, expected, got
  Io,             // payload: the operating system's description of the failure
  Json,           // payload: the JSON reader's text
  Other,          // payload: text, shown without prefix
};

// A failure of the inference library. Owns its texts; cheap to move.
// Thread-safety: a value type; distinct objects may be used from distinct threads.
class InferError {
 public:
  static InferError not_in_catalog(std::string id);
  static InferError not_downloaded(std::string id);
  static InferError load(std::string text);
  static InferError inference(std::string text);
  static InferError bad_input(std::string text);
  static InferError unsupported(std::string text);
  static InferError download(std::string text);
  // `file` is the file's path as the catalogue gives it, `expected` the catalogue's digest and `got`
  // the lowercase hexadecimal SHA-256 of the bytes received.
  static InferError checksum(std::string file, std::string expected, std::string got);
  // An operating-system failure; its text is the system's description followed by
  // " (os error N)" with the error number (as for errno values).
  static InferError io(std::error_code code);
  // A JSON reader failure without a known position: the reader's message alone.
  static InferError json(std::string reader_message);
  // A JSON reader failure at a position (line and column counted from 1):
  // "<reader message> at line <line> column <column>".
  static InferError json(std::string_view reader_message, std::uint64_t line, std::uint64_t column);
  static InferError other(std::string text);

  InferErrorKind kind() const { return kind_; }

  // The payload text: the id, the text, the I/O or JSON text; for Checksum the file.
  const std::string& text() const { return text_; }
  // Checksum only (empty otherwise): the catalogue's digest and the digest of the received bytes.
  const std::string& expected() const { return expected_; }
  const std::string& got() const { return got_; }
  // Io only (empty otherwise): the operating system's error.
  std::error_code io_code() const { return code_; }

  // The display text shown to the user, e.g. "model not in the catalog: <id>".
  std::string message() const;

 private:
  InferError(InferErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  InferErrorKind kind_;
  std::string text_;
  std::string expected_;
  std::string got_;
  std::error_code code_;
};

}  // namespace tolm::infer
