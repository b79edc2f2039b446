/*
 * Checks that each named constructor of InferError gives the expected kind and the exact message
 * text, then that the payload stays readable through the accessors. The first test walks a table
 * whose rows pair a ready-made error with its expected kind and message. The second reads single
 * fields, including the system code of an error that carries none.
 */
#include "tolm/infer/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tolm::infer {
namespace {

// The name only labels a failing row; kind and message are what the error must report.
struct Case {
  std::string name;
  InferError error;
  InferErrorKind kind;
  std::string message;
};

TEST(InferError, MessageCoversEveryVariant) {
  const std::vector<Case> cases = {
      {"not_in_catalog", InferError::not_in_catalog("gemma-x"), InferErrorKind::NotInCatalog,
       "model not in the catalog: gemma-x"},
      {"not_in_catalog_empty", InferError::not_in_catalog(""), InferErrorKind::NotInCatalog,
       "model not in the catalog: "},
      {"not_downloaded", InferError::not_downloaded("gemma-x"), InferErrorKind::NotDownloaded,
       "model not downloaded: gemma-x"},
      {"load", InferError::load("llama.cpp could not load /m/a.gguf"), InferErrorKind::Load,
       "could not load: llama.cpp could not load /m/a.gguf"},
      {"inference", InferError::inference("no pooled embedding"), InferErrorKind::Inference,
       "inference failed: no pooled embedding"},
      {"bad_input", InferError::bad_input("between 1 and 26 labels"), InferErrorKind::BadInput,
       "bad input: between 1 and 26 labels"},
      {"unsupported", InferError::unsupported("x is not published yet"),
       InferErrorKind::Unsupported, "unsupported: x is not published yet"},
      {"download", InferError::download("a.gguf: got 3 of 9 bytes"), InferErrorKind::Download,
       "download failed: a.gguf: got 3 of 9 bytes"},
      {"checksum", InferError::checksum("a.gguf", "abc", "def"), InferErrorKind::Checksum,
       "checksum mismatch for a.gguf: expected abc, got def"},
      {"io", InferError::io(std::error_code(ENOENT, std::generic_category())), InferErrorKind::Io,
       "io: No such file or directory (os error 2)"},
      {"json_plain", InferError::json("unexpected end"), InferErrorKind::Json,
       "json: unexpected end"},
      {"json_at", InferError::json("missing field `files`", 3, 14), InferErrorKind::Json,
       "json: missing field `files` at line 3 column 14"},
      {"other", InferError::other("poisoned lock"), InferErrorKind::Other, "poisoned lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(InferError, KeepsPayloadFields) {
  // Three different strings, so accessors that returned each other's field would fail.
  const auto c = InferError::checksum("f", "e", "g");
  EXPECT_EQ(c.text(), "f");
  EXPECT_EQ(c.expected(), "e");
  EXPECT_EQ(c.got(), "g");

  const auto io = InferError::io(std::error_code(EACCES, std::generic_category()));
  // Compares a code with a portable condition, which EACCES in the generic category matches.
  EXPECT_EQ(io.io_code(), std::errc::permission_denied);
  // An error of another kind answers with a default error_code, whose value is 0.
  EXPECT_EQ(InferError::other("x").io_code(), std::error_code{});
}

}  // namespace
}  // namespace tolm::infer
