#pragma once
// What the user is told when an output fails, and the one place where
// stream keys are taken out of texts before they are logged or shown.
#include <string>
#include <string_view>

namespace tavlin_media::output {

// The translation key of the error class an output error text falls into
// ("output.err.key_rejected", "output.err.address", "output.err.connect",
// "output.err.encoder", "output.err.file", else "output.err.other").
// Matching is on the Unicode lower-case text, first class wins.
std::string_view friendly_error_key(std::string_view error_text);

// The error text as a sentence in the current interface language that says
// what to check. Unmatched texts give "output.err.other" with the text itself
// as {error}. Never fails. Pass texts through redact_secret first: an
// unmatched text is shown as it is.
std::string friendly_error(std::string_view error_text);

// What a hidden stream key is replaced by.
inline constexpr std::string_view kSecretMask = "********";

// `text` with every occurrence of `secret` replaced by kSecretMask, in each
// form the secret takes in our pipelines and in GStreamer's messages: as
// given, percent-encoded (SRT stream ids) and escaped for a quoted
// parse-launch value. An empty secret changes nothing.
std::string redact_secret(std::string_view text, std::string_view secret);

// `text` with the values of the secret-bearing query parameters of any
// address in it (`passphrase=`, `streamid=`, `key=` right after '?' or '&')
// replaced by `mask`. A value ends at '&', a quote, a backslash, white space
// or the end of the text, so it works on a bare address and on a pipeline
// text holding one.
std::string redact_address_secrets(std::string_view text, std::string_view mask = kSecretMask);

}  // namespace tavlin_media::output
