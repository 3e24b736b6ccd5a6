// The template library folder and Titles' settings file.
#include "tavlin_titles/library/library.hpp"

#include <algorithm>
#include <ctime>

#include <tavlin/files.hpp>
#include <tavlin/json.hpp>
#include <tavlin/log.hpp>
#include <tavlin/utf8.hpp>
#include <tavlin_media/template.hpp>
#include <tavlin_media/template_clock.hpp>
#include <tavlin_media/template_render.hpp>

#include "tavlin_titles/text/ascii.hpp"

namespace tavlin_5::library {

namespace json = tavlin::json;

std::optional<fs::path> settings_path() {
  fs::path config = tavlin::files::config_dir();
  if (config.empty()) return std::nullopt;
  return config / "tavlin" / "titles.json";
}

// Without a chosen folder or a documents folder the path is relative, so it then depends on the
// process's working directory.
fs::path Settings::library_dir() const {
  if (library) return *library;
  fs::path docs = tavlin::files::documents_dir();
  if (docs.empty()) docs = ".";
  return docs / "Tavlin Titles";
}

tavlin::Result<std::string> Settings::to_text() const {
  json::Value v = json::Value::object();
  // No choice is written as an explicit null, which load_settings reads back as no choice. The
  // UTF-8 check comes first because the path's raw bytes go into the JSON string as they are.
  if (library) {
    if (!tavlin::utf8::valid(library->native()))
      return tavlin::fail("the library folder's name is not UTF-8");
    v.set("library", json::Value::string(library->native()));
  } else {
    v.set("library", json::Value::null());
  }
  return json::to_pretty(v);
}

tavlin::Result<void> Settings::save() const {
  auto file = settings_path();
  // Without a configuration folder there is nowhere to write. That counts as success, so callers
  // see no error although nothing was kept.
  if (!file) return {};
  auto text = to_text();
  if (!text) return std::unexpected(std::move(text.error()));
  return tavlin::with_context(tavlin::files::atomic_write(*file, *text),
                              "save " + tavlin::utf8::lossy(file->native()));
}

Loaded load_settings() {
  auto file = settings_path();
  if (!file) return {};
  return load_settings(*file);
}

// A missing file is the normal first start: defaults and no warning. A file that exists but fails
// to read, to parse or to have the expected shape goes through the same `fail` path.
Loaded load_settings(const fs::path& file) {
  Loaded out;
  std::error_code ec;
  if (!fs::exists(file, ec)) return out;
  // Moving the file aside keeps its contents from being overwritten by the next save. The settings
  // are reset as well, so the caller gets plain defaults together with the warning.
  auto fail = [&](const tavlin::Error& e) {
    auto aside = tavlin::files::keep_aside(file);
    std::string where = aside ? tavlin::utf8::lossy(aside->native()) : std::string("(could not move it)");
    std::string text =
        "titles.json could not be read (" + to_string(e) + "); kept as " + where + ", defaults in use";
    tavlin::log::logger("tavlin_5::library").warn("{}", text);
    out.warning = text;
    out.settings = {};
  };
  auto bytes = tavlin::files::read_file(file, 1 << 20);
  if (!bytes) {
    fail(bytes.error());
    return out;
  }
  auto v = json::parse(*bytes);
  if (!v) {
    fail(v.error());
    return out;
  }
  const json::Value* lib = v->find("library");
  if (!v->is_object() || (lib && !lib->is_null() && !lib->is_string())) {
    fail(tavlin::Error("expected an object with a \"library\" text or null"));
    return out;
  }
  if (lib && lib->is_string()) out.settings.library = fs::path(lib->text());
  return out;
}

namespace {

// Takes the part after the last dot, so "a.b.TvTitle" matches. A name whose only dot comes first,
// such as ".tvtitle", is a hidden file without an extension and does not. kExtension must stay
// lower-case, because only the file's side is lowered.
bool has_template_extension(const fs::path& name) {
  std::string n = name.filename().native();
  size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = n.substr(dot + 1);
  if (ext.size() != kExtension.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(ext[i])) != kExtension[i]) return false;
  return true;
}

// Draws the title over a checkerboard so that its transparent parts show as such. The render is
// 480 x 270, exactly twice the thumbnail each way, and is scaled down before drawing. Only the
// clock time is set in the timing: no show or hide is in progress.
std::shared_ptr<const tavlin_media::Frame> thumbnail(const tavlin_media::Template& t) {
  using tavlin_media::Frame;
  Frame board = Frame::solid(kThumbWidth, kThumbHeight, {44, 48, 56, 255});
  for (uint32_t y = 0; y < kThumbHeight; ++y) {
    uint8_t* row = board.row(y);
    // Squares are 8 pixels wide. Pixel (10, 3) gives 1 + 0, which is odd, and keeps the base
    // colour; (10, 9) gives 1 + 1 and is repainted. The alpha byte stays at the 255 set by
    // solid().
    for (uint32_t x = 0; x < kThumbWidth; ++x)
      if ((x / 8 + y / 8) % 2 == 0) {
        row[x * 4] = 56;
        row[x * 4 + 1] = 60;
        row[x * 4 + 2] = 70;
      }
  }
  tavlin_media::Timing timing;
  timing.now_ms = tavlin_media::now_ms();
  Frame big = tavlin_media::template_::render_timeline(t, t.default_values(), 480, 270, timing);
  board.draw(big.scaled(kThumbWidth, kThumbHeight), {0, 0, 1, 1}, 1.0f);
  return tavlin_media::share(std::move(board));
}

}  // namespace

std::vector<Entry> scan(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return {};
  // The error-code forms keep a failing directory read from throwing. A failure part-way ends the
  // loop, and the paths found until then are still listed.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (has_template_extension(it->path())) paths.push_back(it->path());
  }
  auto key = [](const fs::path& p) {
    std::string s = tavlin::utf8::lossy(p.filename().native());
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // The sort is stable, so names that differ only in case, such as "News" and "news", compare
  // equal and keep the order in which the directory gave them.
  std::stable_sort(paths.begin(), paths.end(),
                   [&](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
  std::vector<Entry> out;
  for (auto& p : paths) {
    Entry e;
    e.name = tavlin::utf8::lossy(p.stem().native());
    if (auto t = tavlin_media::Template::load(p)) e.thumbnail = thumbnail(*t);
    // The path is moved last because the stem and the load above still read it. A template that
    // fails to load keeps its entry, with a null thumbnail.
    e.path = std::move(p);
    out.push_back(std::move(e));
  }
  return out;
}

// Replacing works byte by byte and touches only ASCII characters, so multi-byte UTF-8 letters stay
// whole. Trimming comes after it, and a name with nothing left becomes "title".
std::string safe_name(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  s = std::string(text::trim_ascii(s));
  return s.empty() ? "title" : s;
}

// Tries "News.tvtitle", then "News 2.tvtitle", "News 3.tvtitle" and so on. Nothing is created
// here, so the name is not reserved until the caller writes the file.
fs::path free_path(const fs::path& folder, std::string_view name) {
  std::string base = safe_name(name);
  fs::path candidate = folder / (base + "." + std::string(kExtension));
  std::error_code ec;
  for (uint64_t n = 2; fs::exists(candidate, ec); ++n)
    candidate = folder / (base + " " + std::to_string(n) + "." + std::string(kExtension));
  return candidate;
}

// Compares the text of the paths and does not ask the disk, so a symbolic link and its target
// count as different. A trailing slash leaves an empty last component, which strip removes:
// "/a/./b/" and "/a/b" are the same. The root keeps its slash.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto strip = [](fs::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
  };
  fs::path x = strip(a), y = strip(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace tavlin_5::library
