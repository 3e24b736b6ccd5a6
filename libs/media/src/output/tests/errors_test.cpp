/*
 * Pins how raw GStreamer error texts become messages an operator can read, and how stream keys and
 * address secrets are masked before a text is shown. The tests are mostly tables: each row goes
 * through one function and the result is compared whole, so a change of wording or mask shows up
 * here. Classification is checked twice, as a finished message and as the bare catalogue key
 * behind it. The interface language is state shared between the tests, so those that compare
 * message text set it first.
 */
#include "tavlin_media/output_errors.hpp"

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"

namespace {

using namespace tavlin_media::output;

// These texts are compared character for character with what friendly_error returns in English, so
// rewording a message means changing it here too.
const std::string kKeyRejected =
    "The platform refused the stream key. Check that the key is current (it changes if you reset it), that "
    "live streaming is enabled on your account (YouTube can take up to 24 hours the first time) and that the "
    "server URL matches the platform.";
const std::string kAddress =
    "The server address could not be found. Check the server URL and your internet connection.";
// Also the fallback expected by FollowsTheInterfaceLanguage when the German table has no entry for
// this class.
const std::string kConnect =
    "Could not connect to the server. Check your internet connection, the server URL and any firewall.";
const std::string kEncoder =
    "No video encoder is installed. Install GStreamer with the 'ugly' and 'libav' plugins.";
const std::string kFile =
    "The recording file could not be written. Check the recordings folder and free disk space.";

TEST(FriendlyError, ClassifiesGStreamerTextsInOrder) {
  // The expected texts are English, so the result must not depend on the language an earlier test
  // left set.
  tavlin_i18n::set_language("en");
  struct Case {
    std::string text;
    std::string expected;
  };
  // Rows that fit two classes fix the precedence: "not authorized; timed out" is a key problem
  // before a connection one, "could not resolve host: connection refused" an address problem
  // before a connection one, and "encoder says: could not open file" an encoder problem before a
  // file one. Reordering the checks breaks these rows.
  const std::vector<Case> cases = {
      // Texts GStreamer's rtmp2sink and srtsink really post.
      {"Connection error: connection closed remotely (../gst/rtmp2/gstrtmp2sink.c(1085): error_callback ())",
       kKeyRejected},
      {"Connection refused: Could not connect to 127.0.0.1: Connection refused", kConnect},
      {"Failed to connect: Error resolving \xE2\x80\x9Cno-such-host.invalid\xE2\x80\x9D: Name or service not "
       "known",
       kAddress},
      {"'publish' cmd failed: NetStream.Publish.BadName", kKeyRejected},
      // A reset says nothing about the key: a server may drop a stream for
      // any reason.
      {"Connection error: Error receiving data: Connection reset by peer",
       "Unexpected problem: Connection error: Error receiving data: Connection reset by peer"},
      {"Connection setup failure: connection timed out", kConnect},
      {"Network is unreachable", kConnect},
      {"Failed to connect to server", kConnect},
      {"Could not open file \"/rec/a.mp4\" for writing. (Permission denied)", kFile},
      {"Error while writing to file \"/rec/a.mkv\". (No space left on device)", kFile},
      {"Could not initialize supporting library. (encoder failed)", kEncoder},
      // First class wins.
      {"not authorized; timed out", kKeyRejected},
      {"encoder says: could not open file", kEncoder},
      {"could not resolve host: connection refused", kAddress},
      // Case is ignored, also beyond ASCII lower-casing rules.
      {"NOT AUTHORIZED", kKeyRejected},
      {"Connection REFUSED", kConnect},
      {"Name or service not \xE2\x84\xAAnown", kAddress},  // the Kelvin sign lower-cases to "k"
      // U+0130 lower-cases to "i" and a combining dot, so this is not "timed out".
      {"T\xC4\xB0MED OUT", "Unexpected problem: T\xC4\xB0MED OUT"},
      // Nothing matched: the text itself, not its lower-case copy.
      {"Internal data stream error.", "Unexpected problem: Internal data stream error."},
      {"", "Unexpected problem: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(friendly_error(c.text), c.expected);
  }
}

// Keys do not depend on the language, so none is set here. "x unreachable" shows that a fragment
// anywhere in the text is enough.
TEST(FriendlyError, KeysForEachClass) {
  EXPECT_EQ(friendly_error_key("connection closed remotely"), "output.err.key_rejected");
  EXPECT_EQ(friendly_error_key("name or service not known"), "output.err.address");
  EXPECT_EQ(friendly_error_key("x unreachable"), "output.err.connect");
  EXPECT_EQ(friendly_error_key("failed to connect"), "output.err.connect");
  EXPECT_EQ(friendly_error_key("Encoder"), "output.err.encoder");
  EXPECT_EQ(friendly_error_key("no space"), "output.err.file");
  // The bytes FF and FE never occur in valid UTF-8; they must not keep the readable rest,
  // "refused", from being matched.
  EXPECT_EQ(friendly_error_key("\xFF\xFE broken utf-8 refused"), "output.err.connect");
  EXPECT_EQ(friendly_error_key("anything else"), "output.err.other");
}

TEST(FriendlyError, FollowsTheInterfaceLanguage) {
  tavlin_i18n::set_language("de");
  const std::string connect = friendly_error("connection refused");
  const std::string other = friendly_error("strange");
  // Both messages are already held as strings, so English can be restored here for whichever test
  // runs next.
  tavlin_i18n::set_language("en");
  // German where the German catalogue has the texts, else the English ones.
  auto de = tavlin_i18n::load_table("de");
  // False both when the table fails to load and when it loads without this key; either way the
  // English text is expected.
  const bool translated = de && de->contains("output.err.connect");
  EXPECT_EQ(connect, translated ? de->at("output.err.connect") : kConnect);
  // The wording around the error may be translated, so only two things are checked: the raw text
  // was put in, and no "{error}" placeholder is left.
  EXPECT_NE(other.find("strange"), std::string::npos);
  EXPECT_EQ(other.find("{error}"), std::string::npos);
}

TEST(RedactSecret, MasksEveryFormOfTheKey) {
  struct Case {
    std::string text;
    std::string secret;
    std::string expected;
  };
  // A key can appear as typed, percent-encoded (a&b=c as a%26b%3Dc) or with its quotes
  // backslash-escaped as in pipeline text. Matching ignores word boundaries, so the key "k" also
  // masks the first letter of "key". The mask is eight asterisks whatever the key's length, and an
  // empty secret leaves the text unchanged.
  const std::vector<Case> cases = {
      {"rtmp2sink location=\"rtmp://a/live/abc123\"", "abc123",
       "rtmp2sink location=\"rtmp://a/live/********\""},
      {"srt://h:9?streamid=a%26b%3Dc and a&b=c", "a&b=c", "srt://h:9?streamid=******** and ********"},
      {"location=\"rtmp://a/x\\\"y\"", "x\"y", "location=\"rtmp://a/********\""},
      {"key k appears twice: k", "k", "********ey ******** appears twice: ********"},
      {"nothing to hide", "", "nothing to hide"},
      {"no key here", "zzz", "no key here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_secret(c.text, c.secret), c.expected);
  }
}

}  // namespace

namespace {

// Addresses typed by the operator can carry their own secrets (an SRT
// passphrase, a stream id); those are masked wherever the address is shown.
TEST(RedactAddressSecrets, MasksSecretQueryValuesOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A parameter counts only when its whole name follows "?" or "&": "nopassphrase" and "monkey"
  // merely end in a secret name and keep their values, as does "passphrase=" at the very start of
  // a text. A masked value stops before the next "&" or the closing quote, so "latency=200"
  // survives.
  const std::vector<Case> cases = {
      {"srt://h:1?passphrase=abcdefghij", "srt://h:1?passphrase=********"},
      {"srt://h:1?mode=caller&passphrase=abcdefghij&latency=200",
       "srt://h:1?mode=caller&passphrase=********&latency=200"},
      {"srtsink uri=\"srt://h:1?passphrase=abc def\" wait-for-connection=false",
       "srtsink uri=\"srt://h:1?passphrase=******** def\" wait-for-connection=false"},
      {"srtsink uri=\"srt://h:1?streamid=s1\" sync=false",
       "srtsink uri=\"srt://h:1?streamid=********\" sync=false"},
      {"rtmp://a/app?key=k1", "rtmp://a/app?key=********"},
      {"srt://h:1?nopassphrase=x&monkey=y", "srt://h:1?nopassphrase=x&monkey=y"},
      {"passphrase=at the start", "passphrase=at the start"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tavlin_media::output::redact_address_secrets(c.text), c.expected);
  }
  // The optional second argument replaces the default mask of eight asterisks.
  EXPECT_EQ(tavlin_media::output::redact_address_secrets("srt://h:1?passphrase=abc", "***"),
            "srt://h:1?passphrase=***");
}

}  // namespace
