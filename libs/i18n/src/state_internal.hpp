#pragma once
// Inside the library (and its tests): the last step of set_language.
#include <memory>
#include <string>

#include "tavlin_i18n/i18n.hpp"

namespace tavlin_i18n::detail {

// Publishes a new current language: code, direction flag and table are
// swapped under the exclusive lock in one step. A null table means empty.
// The English fallback is never changed.
void install(std::string code, bool rtl, std::shared_ptr<const Table> table);

// The parsed English catalogue (the state's fallback).
std::shared_ptr<const Table> english_table();

}  // namespace tavlin_i18n::detail
