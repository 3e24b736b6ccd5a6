#pragma once
// The HTML pages of the overlay server: files under apps/social/web,
// embedded at build time, with three placeholders filled per request.
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tavlin_4::server {

// The templates, exactly as embedded.
std::string_view overlay_page();
std::string_view poll_page();
std::string_view moderate_page();

// Label names each page asks for.
std::span<const std::string_view> poll_labels();
std::span<const std::string_view> moderate_labels();

// name -> t("social.web." + name) in the current language.
std::map<std::string, std::string> labels(std::span<const std::string_view> names);
// The filled page: __LABELS__ (compact JSON with "</" written "<\/"),
// then __DIR__ ("rtl" or "ltr"), then __LANG__ (the language code).
std::string page(std::string_view tmpl, std::span<const std::string_view> names);

}  // namespace tavlin_4::server
