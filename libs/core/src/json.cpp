/*
 * Builds, writes and parses JSON. A number is held as text, so a parsed value is written back with
 * the digits it came with. Writer appends straight to the caller's string and keeps a comma state
 * per nesting level; to_pretty and to_compact send a Value tree through it. For reading, parse()
 * drives RapidJSON, whose events reach Builder, and Builder grows the tree in place through a
 * stack of pointers to the open containers, taking positions from LineCounter. A failure comes
 * either from Builder, which stops the parse with its own message, or from a RapidJSON code turned
 * into text.
 */
#include "tavlin/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

// Has to stand before the first RapidJSON header, which tests it when included.
#define RAPIDJSON_HAS_STDSTRING 1
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace tavlin::json {

// ---- Value ---------------------------------------------------------------

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

// The text is taken unchecked and Writer::value later emits it as it is, so it must already be a
// valid JSON number.
Value Value::number_text(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(text);
  return v;
}

Value Value::integer(int64_t n) {
  // The longest 64-bit values take 20 characters (-9223372036854775808), so to_chars cannot run
  // out of room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return number_text(std::string(buf, r.ptr));
}

Value Value::unsigned_integer(uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return number_text(std::string(buf, r.ptr));
}

Value Value::f32(float x) {
  // JSON has no notation for infinity or NaN, so they become null. Formatting as a float, not
  // widened to double, keeps 0.1f as "0.1".
  if (!std::isfinite(x)) return null();
  return number_text(format_f32(x));
}

Value Value::f64(double x) {
  if (!std::isfinite(x)) return null();
  return number_text(format_f64(x));
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

// Makes the value an array whatever it was, so a default null value can be filled directly.
Value& Value::push(Value v) {
  kind_ = Kind::Array;
  items_.push_back(std::move(v));
  return *this;
}

// Appends without looking for the key: setting one twice leaves two members, both are written, and
// find() returns the first.
Value& Value::set(std::string key, Value v) {
  kind_ = Kind::Object;
  members_.push_back(Member{std::move(key), std::move(v), {}});
  return *this;
}

const std::vector<Member>& Value::members() const { return members_; }
std::vector<Member>& Value::members() { return members_; }

// Linear search, first match wins. A null pointer means either no such key or not an object; a key
// holding JSON null gives a valid pointer.
const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const auto& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

// Judges the spelling, not the value: "1000" is an integer, while "1e3" and "1.0" are not.
bool Value::is_integer_text() const {
  return kind_ == Kind::Number && text_.find_first_of(".eE") == std::string::npos;
}

// ---- writing -------------------------------------------------------------

namespace {

// Shortest text with ".0" added to whole numbers, without a std::string.
template <class F>
void append_float(std::string& out, F x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out += text;
  // 3 comes out of to_chars as "3" and becomes "3.0"; "1e+30" has an exponent and stays. A finite
  // float therefore does not read back as an integer under is_integer_text().
  if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

template <class N>
void append_integer(std::string& out, N n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

std::string format_f32(float x) {
  std::string out;
  append_float(out, x);
  return out;
}

std::string format_f64(double x) {
  std::string out;
  append_float(out, x);
  return out;
}

// Copies unescaped bytes in runs. For a"b the quote at index 1 flushes "a", adds the escape and
// starts the next run at 2; the last run is flushed after the loop. Bytes from 0x80 up pass
// through, so UTF-8 stays as it is and its validity is up to the caller.
void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

Writer& Writer::open(char bracket, bool is_object) {
  // Runs before depth_ grows, so the comma and indent belong to the parent level.
  before_value();
  out_.push_back(bracket);
  ++depth_;
  // Must come before the two stores below, which use depth_ as an index.
  if (depth_ >= kLevels) std::abort();  // parsed values hold at most 128 levels; ours far fewer
  nonempty_[depth_] = false;
  is_object_[depth_] = is_object;
  return *this;
}

// Needs a container that is still open. The bracket follows from what open() recorded, so callers
// need not say which kind they close. An empty container stays "[]" or "{}" even in pretty style,
// because the line break is written only after items.
Writer& Writer::end() {
  const bool had_items = nonempty_[depth_];
  const char bracket = is_object_[depth_] ? '}' : ']';
  --depth_;
  if (pretty_ && had_items) {
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
  }
  out_.push_back(bracket);
  return *this;
}

// Every value and key passes through here first. In {"a":1} the key runs it, which settles comma
// and indent, and then sets after_key_; the call for 1 only clears that flag, so nothing comes
// between the colon and the value. At depth 0 no separator is written.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (nonempty_[depth_]) out_.push_back(',');
  nonempty_[depth_] = true;
  if (pretty_) {
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
  }
}

Writer& Writer::key(std::string_view k) {
  before_value();
  write_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

// The text is not checked or escaped. It has to be exactly one complete JSON value, since the
// comma state counts it as one.
Writer& Writer::raw(std::string_view text) {
  before_value();
  out_ += text;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  write_string(out_, s);
  return *this;
}

Writer& Writer::f32(float x) {
  before_value();
  append_float(out_, x);
  return *this;
}

Writer& Writer::f64(double x) {
  before_value();
  append_float(out_, x);
  return *this;
}

Writer& Writer::integer(int64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::unsigned_integer(uint64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

// Recurses once per nesting level, within the limit that open() enforces. Members go out in stored
// order, duplicates included.
Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return null();
    case Kind::Bool:
      return boolean(v.as_bool());
    case Kind::Number:
      return raw(v.text());
    case Kind::String:
      return string(v.text());
    case Kind::Array:
      array();
      for (const Value& item : v.items()) value(item);
      return end();
    case Kind::Object:
      object();
      for (const Member& m : v.members()) key(m.key).value(m.value);
      return end();
  }
  return *this;
}

std::string to_pretty(const Value& v) {
  std::string out;
  Writer(out, Writer::Style::Pretty).value(v);
  return out;
}

std::string to_compact(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

// ---- reading -------------------------------------------------------------

namespace {

// Builder::open refuses a container when this many are already open, so the 129th level fails.
constexpr size_t kMaxDepth = 128;

// Turns byte offsets into line and column, scanning forward only, so the whole
// document costs one pass however many values it holds.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  Position at(size_t offset) {
    if (offset < offset_) {  // rare: restart
      offset_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    offset = std::min(offset, text_.size());
    for (; offset_ < offset; ++offset_) {
      if (text_[offset_] == '\n') {
        ++line_;
        line_start_ = offset_ + 1;
      }
    }
    return Position{line_, static_cast<uint32_t>(offset - line_start_)};
  }

 private:
  std::string_view text_;
  size_t offset_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
};

// Finds a code point of the surrogate range (ED A0..BF xx) in decoded UTF-8:
// RapidJSON lets a lone trailing surrogate escape through as such bytes.
bool has_encoded_surrogate(const char* s, size_t n) {
  // The mask accepts second bytes A0 to BF only. ED 9F BF is U+D7FF, a valid character, and must
  // pass. Writing i + 1 < n also keeps an empty string from being read.
  for (size_t i = 0; i + 1 < n; ++i)
    if (static_cast<unsigned char>(s[i]) == 0xED && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0)
      return true;
  return false;
}

// A JSON number is in range when it is finite as a double; numbers too small
// for a double read as zero and are fine.
bool number_in_range(std::string_view text) {
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  // RapidJSON has already checked the syntax, so only the range is in question here.
  if (r.ec != std::errc::result_out_of_range) return true;
  // Out of range: decide overflow or underflow from the decimal magnitude.
  size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    // from_chars accepts no leading '+', so the sign is taken off by hand and applied afterwards.
    std::string_view ex = text.substr(e + 1);
    bool negative = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
    auto er = std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
    if (er.ec == std::errc::result_out_of_range) return negative;  // huge exponent
    if (negative) exponent = -exponent;
  }
  if (!mantissa.empty() && mantissa[0] == '-') mantissa.remove_prefix(1);
  size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  while (whole.size() > 1 && whole[0] == '0') whole.remove_prefix(1);
  // Becomes the decimal position of the first nonzero digit. 12.5e400 gives 400 + 2 = 402, an
  // overflow; 0.001e-400 gives -400 - 2 = -402, an underflow.
  long long magnitude = exponent;
  if (whole != "0") {
    magnitude += static_cast<long long>(whole.size());
  } else if (point != std::string_view::npos) {
    std::string_view frac = mantissa.substr(point + 1);
    size_t zeros = frac.find_first_not_of('0');
    magnitude -= static_cast<long long>(zeros == std::string_view::npos ? frac.size() : zeros);
  }
  // The sign is enough: the number is known to be out of range, so it is either far above 1 or far
  // below it.
  return magnitude <= 0;
}

// Receives RapidJSON's events; returning false from one ends the parse. `stack` and
// `pending_key_pos` hold one entry per open container and are pushed and popped together by the
// start and end events.
struct Builder : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
  rapidjson::MemoryStream* stream = nullptr;
  LineCounter* lines = nullptr;
  // These point into the tree itself. They stay valid because only the innermost container grows:
  // an ancestor's vector gets no new element, and so does not reallocate, until its child has
  // closed.
  std::vector<Value*> stack;  // open containers
  std::vector<Position> pending_key_pos;
  // One string serves all levels, because add() moves it into the parent's member before a nested
  // object can report its own keys.
  std::string pending_key;
  bool have_key = false;
  Value root;
  bool root_done = false;
  size_t root_end = 0;
  std::string error;  // set when the handler stops the parse
  Position error_pos;

  Position here() { return lines->at(stream->Tell()); }

  bool add(Value v) {
    // A scalar has been consumed by now, so this is the column of its last byte. For a container
    // it is provisional, and close() replaces it.
    v.set_position(here());
    if (stack.empty()) {
      root = std::move(v);
      root_done = true;
      root_end = stream->Tell();
      return true;
    }
    Value* top = stack.back();
    if (top->is_array()) {
      top->items().push_back(std::move(v));
    } else {
      // The reader reports a member's key before its value, so the pending key and the innermost
      // position entry belong to this value.
      top->members().push_back(Member{std::move(pending_key), std::move(v), pending_key_pos.back()});
      pending_key.clear();
    }
    return true;
  }

  bool open(Value v) {
    if (stack.size() >= kMaxDepth) {
      return stop("recursion limit exceeded");
    }
    add(std::move(v));
    // The address must be that of the stored element, so it is looked up after add() has moved the
    // value into place.
    Value* placed;
    if (stack.empty()) {
      root_done = false;
      placed = &root;
    } else if (stack.back()->is_array()) {
      placed = &stack.back()->items().back();
    } else {
      placed = &stack.back()->members().back().value;
    }
    stack.push_back(placed);
    return true;
  }

  // Gives the container the position of its closing bracket, which is where Record reports a
  // missing field.
  bool close() {
    // The iterative parser reports the end before it takes the bracket.
    Value* v = stack.back();
    v->set_position(lines->at(stream->Tell() + 1));
    stack.pop_back();
    if (stack.empty()) {
      root_done = true;
    }
    return true;
  }

  // The message must not be empty, since parse() uses that to tell a stop by this handler from a
  // syntax error found by RapidJSON.
  bool stop(std::string message) {
    error = std::move(message);
    error_pos = here();
    return false;
  }

  bool Null() { return add(Value()); }
  bool Bool(bool b) { return add(Value::boolean(b)); }
  // Takes the place of the typed number events because parse() asks for numbers as strings. The
  // text is kept whole, so large integers lose no digits.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::string_view text(s, n);
    if (!number_in_range(text)) {
      return stop("number out of range");
    }
    return add(Value::number_text(std::string(text)));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (has_encoded_surrogate(s, n)) {
      return stop("lone leading surrogate in hex escape");
    }
    return add(Value::string(std::string(s, n)));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (has_encoded_surrogate(s, n)) {
      return stop("lone leading surrogate in hex escape");
    }
    pending_key.assign(s, n);
    // Overwrites the entry of the innermost object, which StartObject pushed, so each key replaces
    // the position of the one before it.
    pending_key_pos.back() = here();
    return true;
  }
  // The container is placed first: as a member it takes the key position of
  // the object around it, which the new level's entry must not hide.
  bool StartObject() {
    if (!open(Value::object())) return false;
    pending_key_pos.push_back({});
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    pending_key_pos.pop_back();
    return close();
  }
  bool StartArray() {
    if (!open(Value::array())) return false;
    pending_key_pos.push_back({});
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    pending_key_pos.pop_back();
    return close();
  }
};

// Chooses the text from the error code, from whether the input ran out, and from the container
// left open on the builder's stack. `{"a":` fails as an invalid value at the end inside an object,
// giving "EOF while parsing an object".
std::string syntax_message(rapidjson::ParseErrorCode code, std::string_view text, size_t offset,
                           const Builder& b) {
  using namespace rapidjson;
  bool at_end = offset >= text.size();
  bool in_object = !b.stack.empty() && b.stack.back()->is_object();
  bool in_array = !b.stack.empty() && b.stack.back()->is_array();
  switch (code) {
    case kParseErrorDocumentEmpty:
      return "EOF while parsing a value";
    case kParseErrorDocumentRootNotSingular:
      return "trailing characters";
    case kParseErrorValueInvalid:
      if (at_end) {
        if (in_object) return "EOF while parsing an object";
        if (in_array) return "EOF while parsing a list";
        return "EOF while parsing a value";
      }
      return "expected value";
    case kParseErrorObjectMissName:
      return at_end ? "EOF while parsing an object" : "key must be a string";
    case kParseErrorObjectMissColon:
      return at_end ? "EOF while parsing an object" : "expected `:`";
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
    case kParseErrorArrayMissCommaOrSquareBracket:
      return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
    case kParseErrorStringUnicodeEscapeInvalidHex:
      return "invalid escape";
    case kParseErrorStringUnicodeSurrogateInvalid:
      return "lone leading surrogate in hex escape";
    case kParseErrorStringEscapeInvalid:
      // RapidJSON reports a raw control character as a bad escape.
      if (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x20)
        return "control character (\\u0000-\\u001F) found while parsing a string";
      return "invalid escape";
    case kParseErrorStringMissQuotationMark:
      return "EOF while parsing a string";
    case kParseErrorStringInvalidEncoding:
      if (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x20)
        return "control character (\\u0000-\\u001F) found while parsing a string";
      return "invalid unicode code point";
    case kParseErrorNumberTooBig:
      return "number out of range";
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent:
      return "invalid number";
    default:
      return "invalid JSON";
  }
}

// The only four bytes JSON counts as whitespace; std::isspace would also take vertical tab and
// form feed.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Result<Value> parse(std::string_view text) {
  LineCounter lines(text);
  // RapidJSON hands string lengths to the handler as SizeType, so longer input could not be
  // counted correctly.
  if (text.size() >= std::numeric_limits<rapidjson::SizeType>::max())
    return std::unexpected(error_at(Position{}, "input too large"));
  rapidjson::MemoryStream stream(text.data(), text.size());
  Builder b;
  b.stream = &stream;
  b.lines = &lines;
  rapidjson::Reader reader;
  // Numbers as strings brings RawNumber, encoding validation rejects malformed UTF-8, and the
  // iterative parser keeps nesting off the call stack. Stopping when done leaves whatever follows
  // the value to the check below.
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag;
  rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, b);
  if (!ok) {
    // Comes first, because after a stop by the handler RapidJSON's own code says only that the
    // parse was terminated.
    if (!b.error.empty()) return std::unexpected(error_at(b.error_pos, b.error));
    size_t offset = ok.Offset();
    std::string message = syntax_message(ok.Code(), text, offset, b);
    // The position of the offending byte (columns count from 1), or of the
    // last byte at the end of the input.
    Position p = lines.at(std::min(offset, text.size()));
    // For `[1 2]` the offset is 3, the byte '2', which is reported as column 4.
    if (offset < text.size()) p.column += 1;
    return std::unexpected(error_at(p, message));
  }
  // A MemoryStream reads NUL at its end, so RapidJSON cannot tell an embedded
  // NUL from the end: check what follows the value ourselves.
  size_t i = stream.Tell();
  while (i < text.size() && is_ws(text[i])) ++i;
  // Passing i + 1 makes the column count from 1: in `1 x` the x at index 2 is reported at column
  // 3.
  if (i < text.size()) return std::unexpected(error_at(lines.at(i + 1), "trailing characters"));
  // The root is a member of a local, which return would copy, so the move is spelled out.
  return std::move(b.root);
}

}  // namespace tavlin::json
