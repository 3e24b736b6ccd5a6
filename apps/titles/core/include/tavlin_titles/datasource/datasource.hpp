#pragma once
// Tables of data that fill a template's fields: loading a CSV or JSON file
// or web address (on a worker thread), parsing, and matching columns to
// fields.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tavlin/json.hpp>
#include <tavlin_media/template.hpp>

namespace tavlin_5::datasource {

struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // not padded to the header

  // (field, column) pairs: by trimmed name, Unicode case folded; when no
  // field matches, by position.
  std::vector<std::pair<std::string, size_t>> mapping(const std::vector<std::string>& fields) const;
  // Field -> cell of row r (empty when the row is short), later pairs win.
  tavlin_media::FieldValues values(size_t row,
                                   const std::vector<std::pair<std::string, size_t>>& mapping) const;

  friend bool operator==(const Table&, const Table&) = default;
};

enum class SourceKind : uint8_t { File, Url };

// Web bodies and files above this are refused (bytes).
inline constexpr uint64_t kMaxBytes = uint64_t(32) << 20;
// The whole web exchange, in seconds.
inline constexpr long kTimeoutSeconds = 10;

// Reads and parses a source; the error text is what the operator sees.
// Blocking: run it on a worker thread.
std::variant<Table, std::string> load(SourceKind kind, std::string_view source);
// The text part (after the source has been read).
std::variant<Table, std::string> parse_text(std::string_view text);
// Never fails; leading byte-order marks must already be gone.
Table parse_csv(std::string_view text);
// Nothing when the value holds no table.
std::optional<Table> parse_json(const tavlin::json::Value& v);
std::string cell(const tavlin::json::Value& v);

}  // namespace tavlin_5::datasource
