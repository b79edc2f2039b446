/*
 * Turns the built-in JSON list of models into a Catalog value by recursive descent. parse_catalog
 * starts one JsonReader, read_catalog reads the outer object, and each nested value goes to the
 * reader for its type. All of them advance that same JsonReader, so each must consume exactly its
 * own value. Failures travel as JsonReader::Failure exceptions up to parse_catalog, which turns
 * them into an InferError with line and column. The name tables serve both reading and printing,
 * and the two safety checks run on ids and paths as they are read.
 */
#include "tolm/infer/catalog.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "json_reader.h"

namespace tolm::infer {

namespace detail {
extern const unsigned char catalog_json[];
extern const std::size_t catalog_json_size;
}  // namespace detail

namespace {

// The index of a name is the numeric value of its ModelKind: read_kind casts the index to the enum
// and model_kind_name casts back, so the order here must follow the enumerators.
constexpr std::array<std::string_view, 3> kKindNames = {"embed", "generate", "judge"};
// The same rule ties this order to the enumerators of Platform.
constexpr std::array<std::string_view, 6> kPlatformNames = {"macos",   "ios",     "windows",
                                                            "linux", "android", "web"};

// Reads one of `names` and answers its index; any other text is an unknown variant.
template <std::size_t N>
std::size_t read_variant(JsonReader& r, const std::array<std::string_view, N>& names) {
  const std::string text = r.read_string();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  // The message lists the allowed names, as in "unknown variant `rank`, expected one of `embed`,
  // `generate`, `judge`". fail_at must not come back, since no value is returned after it.
  r.fail_at(r.token_start(), fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

ModelKind read_kind(JsonReader& r) { return static_cast<ModelKind>(read_variant(r, kKindNames)); }

Platform read_platform(JsonReader& r) {
  return static_cast<Platform>(read_variant(r, kPlatformNames));
}

// `read_one` must consume exactly one element, or next_element would continue from the wrong
// place. Document order is kept, and an empty array gives an empty vector.
template <typename T, typename ReadOne>
std::vector<T> read_list(JsonReader& r, ReadOne read_one) {
  std::vector<T> out;
  r.begin_array();
  while (r.next_element()) out.push_back(read_one(r));
  return out;
}

std::vector<std::string> read_strings(JsonReader& r) {
  return read_list<std::string>(r, [](JsonReader& in) { return in.read_string(); });
}

// Reads a text and refuses it, at its position, when `safe` does not hold for it.
std::string read_checked(JsonReader& r, bool (*safe)(std::string_view), std::string_view what) {
  std::string text = r.read_string();
  // The failure must be raised before anything else is read, while token_start() still refers to
  // this text.
  if (!safe(text)) r.fail_at(r.token_start(), fmt::format("unsafe {} `{}`", what, text));
  return text;
}

std::optional<std::string> read_optional_string(JsonReader& r) {
  if (r.read_null()) return std::nullopt;
  return r.read_string();
}

Calibration read_calibration(JsonReader& r) {
  Calibration c;
  // take() answers the key's position in this list, so the list and the case labels must change
  // together: 0 is temperature, 1 is prior_correction. The default branch still has to consume the
  // value, or the next key would be looked for in the middle of it. The other object readers
  // follow the same pattern.
  JsonFields fields{"temperature", "prior_correction"};
  r.begin_object();
  while (const auto key = r.next_key()) {
    switch (fields.take(r, *key)) {
      case 0: c.temperature = r.read_f32(); break;
      case 1: c.prior_correction = r.read_bool(); break;
      default: r.skip_value();
    }
  }
  fields.finish(r);
  return c;
}

// A JSON null means that the model has no judge calibration, which differs from an object holding
// one.
std::optional<JudgeCalibration> read_judge_calibration(JsonReader& r) {
  if (r.read_null()) return std::nullopt;
  JudgeCalibration j;
  JsonFields fields{"choice", "noul"};
  r.begin_object();
  while (const auto key = r.next_key()) {
    switch (fields.take(r, *key)) {
      case 0: j.choice = read_calibration(r); break;
      case 1: j.noul = read_calibration(r); break;
      default: r.skip_value();
    }
  }
  fields.finish(r);
  return j;
}

FileEntry read_file(JsonReader& r) {
  FileEntry f;
  JsonFields fields{"role", "path", "url", "bytes", "sha256"};
  r.begin_object();
  while (const auto key = r.next_key()) {
    switch (fields.take(r, *key)) {
      case 0: f.role = r.read_string(); break;
      case 1: f.path = read_checked(r, file_path_is_safe, "file path"); break;
      case 2: f.url = r.read_string(); break;
      case 3: f.bytes = r.read_u64(); break;
      case 4: f.sha256 = r.read_string(); break;
      default: r.skip_value();
    }
  }
  fields.finish(r);
  return f;
}

CatalogEntry read_entry(JsonReader& r) {
  CatalogEntry e;
  // The first list fixes the case numbers 0 to 20; a name inserted in the middle shifts every
  // later one. The second list repeats six of those names: the five whose readers accept null, and
  // `published`.
  JsonFields fields{{"id", "name", "family", "kind", "kinds", "engine", "format", "license",
                     "license_url", "source", "revision", "bytes", "files", "modalities",
                     "platforms", "min_memory_mb", "space_version", "dtype", "judge_calibration",
                     "notes", "published"},
                    {"license_url", "space_version", "dtype", "judge_calibration", "notes",
                     "published"}};
  r.begin_object();
  while (const auto key = r.next_key()) {
    switch (fields.take(r, *key)) {
      case 0: e.id = read_checked(r, model_id_is_safe, "model id"); break;
      case 1: e.name = r.read_string(); break;
      case 2: e.family = r.read_string(); break;
      case 3: e.kind = read_kind(r); break;
      case 4: e.kinds = read_list<ModelKind>(r, read_kind); break;
      case 5: e.engine = r.read_string(); break;
      case 6: e.format = r.read_string(); break;
      case 7: e.license = r.read_string(); break;
      case 8: e.license_url = read_optional_string(r); break;
      case 9: e.source = r.read_string(); break;
      case 10: e.revision = r.read_string(); break;
      case 11: e.bytes = r.read_u64(); break;
      case 12: e.files = read_list<FileEntry>(r, read_file); break;
      case 13: e.modalities = read_strings(r); break;
      case 14: e.platforms = read_list<Platform>(r, read_platform); break;
      case 15: e.min_memory_mb = r.read_u64(); break;
      case 16: e.space_version = read_optional_string(r); break;
      case 17: e.dtype = read_optional_string(r); break;
      case 18: e.judge_calibration = read_judge_calibration(r); break;
      case 19: e.notes = read_optional_string(r); break;
      case 20: e.published = r.read_bool(); break;
      default: r.skip_value();
    }
  }
  fields.finish(r);
  return e;
}

// A later key of a map replaces an earlier one, as in any map.
auto read_recommendations(JsonReader& r) {
  decltype(Catalog::recommendations) out;
  r.begin_object();
  while (auto platform = r.next_key()) {
    // Each platform key starts a fresh map, so a repeated platform replaces the earlier one whole,
    // without merging their kinds. Both keys stay plain text and are not checked against the name
    // tables.
    std::map<std::string, std::vector<std::string>> by_kind;
    r.begin_object();
    while (auto kind = r.next_key()) by_kind.insert_or_assign(std::move(*kind), read_strings(r));
    out.insert_or_assign(std::move(*platform), std::move(by_kind));
  }
  return out;
}

Catalog read_catalog(JsonReader& r) {
  Catalog c;
  JsonFields fields{"tolm_models", "updated", "models", "recommendations"};
  r.begin_object();
  while (const auto key = r.next_key()) {
    switch (fields.take(r, *key)) {
      case 0: c.version = r.read_u32(); break;
      case 1: c.updated = r.read_string(); break;
      case 2: c.models = read_list<CatalogEntry>(r, read_entry); break;
      case 3: c.recommendations = read_recommendations(r); break;
      default: r.skip_value();
    }
  }
  fields.finish(r);
  return c;
}

}  // namespace

std::string_view model_kind_name(ModelKind kind) {
  // at() throws std::out_of_range for a value outside the table. The returned view refers to
  // static text, so it stays valid for the whole run.
  return kKindNames.at(static_cast<std::size_t>(kind));
}

std::string_view platform_name(Platform platform) {
  return kPlatformNames.at(static_cast<std::size_t>(platform));
}

// The id serves as a single directory name under the models directory, so separators and the two
// dot names are refused. Dots elsewhere are fine: "model-1.5" passes.
bool model_id_is_safe(std::string_view id) {
  // The explicit length keeps the NUL in the set; built from the literal alone, the view would end
  // before it.
  constexpr std::string_view kForbidden("/\\\0", 3);
  return !id.empty() && id != "." && id != ".." && id.find_first_of(kForbidden) == std::string_view::npos;
}

bool file_path_is_safe(std::string_view path) {
  constexpr std::string_view kForbidden("\\\0", 2);
  if (path.find_first_of(kForbidden) != std::string_view::npos) return false;
  // Splitting at every "/" gives an empty first segment for an absolute path and an empty last one
  // for a trailing "/".
  while (true) {
    const auto slash = path.find('/');
    // Without a slash, substr takes all that is left. "a/b.gguf" passes after checking "a" and
    // then "b.gguf"; "a/../b" fails on its second segment, and an empty path on its first.
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

std::string_view catalog_text() {
  // The length comes from the separate size constant, so the bytes need no terminating NUL. The
  // view copies nothing.
  return {reinterpret_cast<const char*>(detail::catalog_json), detail::catalog_json_size};
}

std::expected<Catalog, InferError> parse_catalog() { return parse_catalog(catalog_text()); }

std::expected<Catalog, InferError> parse_catalog(std::string_view text) {
  try {
    JsonReader reader(text);
    Catalog catalog = read_catalog(reader);
    // This call stays inside the try so that a failure it raises is reported with its position
    // too. Other exceptions, such as std::bad_alloc, are not caught here and reach the caller.
    reader.finish();
    return catalog;
  } catch (const JsonReader::Failure& f) {
    return std::unexpected(InferError::json(f.message, f.line, f.column));
  }
}

}  // namespace tolm::infer
