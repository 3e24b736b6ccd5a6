/*
 * Sorts raw error text into translation keys, turns those keys into sentences for the user, and
 * masks secrets in text. Classification lower-cases the text and scans an ordered table of
 * substrings, and friendly_error translates the key it yields. Masking is a separate step that
 * works on a copy: by known secret value, or by parameter name inside an address.
 */
#include "tavlin_media/output_errors.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <glib.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/output_pipeline.hpp"

namespace tavlin_media::output {

namespace {

struct ErrorClass {
  // Compared with lower-cased text, so an entry holding a capital letter would never match.
  std::initializer_list<std::string_view> words;
  std::string_view key;
};

// Tested in this order on the lower-case text; the first class with a
// matching word decides.
const std::array<ErrorClass, 6> kClasses = {{
    {{"'publish' cmd failed", "connection closed remotely", "not authorized"}, "output.err.key_rejected"},
    {{"resolve", "name or service not known"}, "output.err.address"},
    {{"refused", "timed out", "unreachable"}, "output.err.connect"},
    {{"failed to connect"}, "output.err.connect"},
    {{"encoder"}, "output.err.encoder"},
    {{"permission denied", "could not open file", "no space"}, "output.err.file"},
}};

// Unicode lower case (full case mapping, so U+0130 and the Kelvin sign give
// ASCII letters as they should). Invalid UTF-8 is replaced first.
std::string lower_case(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  gchar* lower = g_utf8_strdown(valid, -1);
  std::string out(lower);
  g_free(lower);
  g_free(valid);
  return out;
}

}  // namespace

// Order matters when several words occur: "could not resolve host, connection refused" gives the
// address key, because "resolve" is tested before "refused".
std::string_view friendly_error_key(std::string_view error_text) {
  const std::string lower = lower_case(error_text);
  for (const auto& cls : kClasses) {
    for (auto word : cls.words) {
      if (lower.find(word) != std::string::npos) return cls.key;
    }
  }
  return "output.err.other";
}

std::string friendly_error(std::string_view error_text) {
  const std::string_view key = friendly_error_key(error_text);
  if (key != "output.err.other") return tavlin_i18n::t(key);
  return tavlin_i18n::tf(key, {{"error", std::string(error_text)}});
}

std::string redact_secret(std::string_view text, std::string_view secret) {
  std::string out(text);
  // An empty form would be found at every position, and the replace loop below would never end.
  if (secret.empty()) return out;
  // Longest forms first, so a form that contains another is masked whole.
  std::array<std::string, 3> forms = {percent_encode(secret), quote_escape(secret), std::string(secret)};
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& form : forms) {
    size_t at = 0;
    while ((at = out.find(form, at)) != std::string::npos) {
      out.replace(at, form.size(), kSecretMask);
      // Continues behind the inserted mask, so a secret that occurs within the mask text cannot
      // match again and loop forever.
      at += kSecretMask.size();
    }
  }
  return out;
}

std::string redact_address_secrets(std::string_view text, std::string_view mask) {
  std::string out(text);
  for (std::string_view key : {"passphrase=", "streamid=", "key="}) {
    size_t from = 0;
    while ((from = out.find(key, from)) != std::string::npos) {
      const size_t start = from + key.size();
      // The name counts just after '?' or '&', so "key=" inside "monkey=" is left alone.
      const bool at_param = from > 0 && (out[from - 1] == '?' || out[from - 1] == '&');
      if (!at_param) {
        from = start;
        continue;
      }
      // Quotes, backslashes and white space also end the value, because the address may be
      // embedded in quoted or escaped text.
      size_t end = out.find_first_of("&\"'\\ \t\r\n", start);
      if (end == std::string::npos) end = out.size();
      out.replace(start, end - start, mask);
      from = start + mask.size();
    }
  }
  return out;
}

}  // namespace tavlin_media::output
