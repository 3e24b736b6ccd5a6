#pragma once
// CSV export of a comment list (UTF-8 with a byte order mark, CRLF lines).
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tavlin/error.hpp"
#include "tavlin_social/model/comment.hpp"
#include "tavlin_social/model/state.hpp"

namespace tavlin_4::export_ {

// One escaped cell. A value whose first character after leading white space
// (space, TAB, CR, LF, U+3000) is '=', '+', '-', '@', '|' or the full-width
// form of one of them, or that starts with TAB or CR, is prefixed with an
// apostrophe so spreadsheets do not read it as a formula; a value holding
// '"', ',', LF or CR is then quoted with '"' doubled.
std::string field(std::string_view value);

std::string to_csv(std::span<const model::Comment> comments,
                   const std::function<bool(const model::Comment&)>& is_favourite);

enum class ExportList { Feed, Queue, Favourites };
// The CSV of one of the state's lists (call with the state locked): the feed
// newest first, the queue in air order, the favourites most recent first;
// "yes" in the favourite column for comments that are favourites.
std::string list_csv(const model::State& state, ExportList list);
// "<translated name>-%Y-%m-%d-%H%M.csv" in local time, e.g. comments-2026-12-16-1405.csv.
std::string default_file_name(ExportList list);

// Writes the text to the chosen file (created or replaced).
tavlin::Result<void> write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tavlin_4::export_
