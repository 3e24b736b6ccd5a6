// Slide decks to page pictures, and the slide loop of presentation inputs.
#include "tavlin_media/slides.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kind_builds.hpp"
#include "step_channel.hpp"
#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin/subprocess.hpp"

namespace tavlin_media::slides {
namespace {

using tavlin::Subprocess;

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Decides whether the LibreOffice step can be left out. Only ASCII letters are lowered,
// independent of the locale: 'P' is 80 and becomes 112, 'p'.
bool is_pdf(const fs::path& deck) {
  std::string extension = deck.extension().string();  // ".PDF" or ""
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  // A name whose only dot is its first character has no extension.
  return extension == ".pdf" && deck.filename().string() != ".pdf";
}

// Serves both the cache name and the name of the converted PDF. "slides" stands in for paths
// without a usable last part, such as "/".
std::string stem_of(const fs::path& deck) { return input::file_stem_of(deck).value_or("slides"); }

// Runs a program to its end; "stopped" when the input stops meanwhile.
tavlin::Result<bool> run_tool(const std::string& program, std::vector<std::string> args,
                              std::chrono::seconds limit, const std::atomic<bool>* stop,
                              std::string_view context) {
  // By convention a program finds its own name as its first argument.
  args.insert(args.begin(), program);
  // Output goes where the application's goes, for the user to read.
  auto child = Subprocess::start(args, {.search_path = true, .null_stdin = true, .null_output = false});
  if (!child) return std::unexpected(std::move(child.error()).context(std::string(context)));
  const auto outcome = child->wait(limit, stop);
  switch (outcome.how) {
    case Subprocess::Ended::Stopped:
      return tavlin::fail("stopped");
    case Subprocess::Ended::TimedOut:
      return tavlin::fail("{} did not finish within {} s", context, limit.count());
    case Subprocess::Ended::Exited:
      break;
  }
  // False means the program ran and reported failure, which the caller words itself; not starting,
  // a timeout and a stop are errors instead.
  return outcome.exit_code == 0;
}

// A new private folder beside the cache folder to render into.
tavlin::Result<fs::path> make_work_folder(const fs::path& root, const std::string& name) {
  // mkdtemp replaces the six X in place, so it needs a writable string, and makes a folder only
  // this user can enter. Being in the same root as the final folder keeps the later rename within
  // one file system.
  std::string pattern = (root / (name + ".part-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return tavlin::fail("{}", std::strerror(errno));
  return fs::path(pattern);
}

// Converts and renders into `work`; its PNGs on success.
tavlin::Result<std::vector<fs::path>> render_into(const fs::path& work, const fs::path& deck, uint32_t width,
                                                  const std::atomic<bool>* stop, const Programs& programs) {
  // A PDF deck is rendered straight from where it is; other decks are first converted into the
  // work folder.
  fs::path pdf = deck;
  if (!is_pdf(deck)) {
    auto office = tool(programs.office);
    if (!office)
      return tavlin::fail("LibreOffice is needed to open presentations (or export the file as PDF)");
    auto converted =
        run_tool(*office, {"--headless", "--convert-to", "pdf", "--outdir", work.string(), deck.string()},
                 programs.office_limit, stop, "LibreOffice");
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (!*converted) return tavlin::fail("LibreOffice could not convert the presentation");
    // LibreOffice names its output after the input's stem, so the path is predicted here, not read
    // back: "talk.pptx" gives "talk.pdf" in the work folder.
    pdf = work / (stem_of(deck) + ".pdf");
  }
  auto renderer = tool(programs.pdftoppm);
  if (!renderer) return tavlin::fail("pdftoppm (Poppler) is needed to show slides");
  // A height of -1 lets pdftoppm keep the page's proportions for the given width. It pads page
  // numbers to equal length, so sorting by name gives page order.
  auto rendered = run_tool(*renderer,
                           {"-png", "-scale-to-x", std::to_string(width), "-scale-to-y", "-1", pdf.string(),
                            (work / "slide").string()},
                           programs.pdftoppm_limit, stop, "pdftoppm");
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  if (!*rendered) return tavlin::fail("the slides could not be rendered");
  // A converted PDF lies in the same folder, but only names ending in ".png" are listed.
  auto pages = list_pngs(work);
  if (pages.empty()) return tavlin::fail("the presentation has no pages");
  return pages;
}

}  // namespace

tavlin::Result<fs::path> cache_root() { return tavlin::files::private_cache_dir("slides"); }

// The modification time is part of the name, so an edited deck gets a new folder and is rendered
// again. "talk.pptx" changed at 1700000000 and shown at 1920x1080 gives
// "talk-1700000000-1920x1080". If stat fails the time is 0.
std::string cache_name(const fs::path& deck, uint32_t width, uint32_t height) {
  int64_t mtime = 0;
  struct stat st {};
  if (::stat(deck.c_str(), &st) == 0) mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  return stem_of(deck) + "-" + std::to_string(mtime) + "-" + std::to_string(width) + "x" +
         std::to_string(height);
}

// An absent or unreadable folder gives an empty list, which render_slides takes as not rendered
// yet. The sort is needed because directories are read in no fixed order.
std::vector<fs::path> list_pngs(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.ends_with(".png")) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the first name that is found, so the order of `names` is the order of preference. The
// name comes back as given, without its folder, because run_tool has the PATH searched again at
// start.
std::optional<std::string> tool(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (name.starts_with("/")) {
      if (entry_exists(name)) return name;
      continue;
    }
    const char* path = std::getenv("PATH");
    if (!path) continue;
    std::string_view rest(path);
    // Cuts one folder off per round: "/usr/bin:/bin" gives "/usr/bin" and leaves "/bin"; without a
    // further colon the rest becomes empty and the loop ends.
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // An empty PATH entry traditionally means the current folder, which is not searched here.
      if (folder.empty()) continue;
      const fs::path dir(folder);
      if (entry_exists(dir / name) || entry_exists(dir / (name + ".exe"))) return name;
    }
  }
  return std::nullopt;
}

// Renders into a work folder and renames it into place as a whole, so a reader of the cache folder
// does not meet a half-written deck. On failure or stop the work folder is removed again.
tavlin::Result<std::vector<fs::path>> render_slides(const fs::path& deck_path, uint32_t width,
                                                    uint32_t height, const std::atomic<bool>* stop,
                                                    const Programs& programs) {
  // Absolute, so a deck named "-x.pptx" cannot be read as an option.
  std::error_code ec;
  const fs::path deck = fs::absolute(deck_path, ec);
  if (ec) return tavlin::fail("{}: {}", deck_path.string(), ec.message());
  auto root = cache_root();
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string name = cache_name(deck, width, height);
  const fs::path folder = *root / name;
  if (auto pages = list_pngs(folder); !pages.empty()) return pages;  // rendered before, complete

  auto work = make_work_folder(*root, name);
  if (!work) return std::unexpected(std::move(work.error()));
  auto rendered = render_into(*work, deck, width, stop, programs);
  if (!rendered) {
    fs::remove_all(*work, ec);
    return std::unexpected(std::move(rendered.error()));
  }
  // A folder of that name without pictures is debris: only complete
  // renderings are ever renamed into place.
  if (fs::exists(folder, ec) && list_pngs(folder).empty()) fs::remove_all(folder, ec);
  // rename refuses to replace a folder that has content, so of two inputs rendering the same deck
  // the later one lands in this branch and leaves the first one's pictures alone.
  if (::rename(work->c_str(), folder.c_str()) != 0) {
    // Saved at once, because the clean-up below may change errno.
    const int error = errno;
    fs::remove_all(*work, ec);
    // Another input rendered the same deck meanwhile: take its pictures.
    if (auto pages = list_pngs(folder); !pages.empty()) return pages;
    return tavlin::fail("{}: {}", folder.string(), std::strerror(error));
  }
  // Listed anew, since the paths in `rendered` point into the work folder, which no longer exists
  // under that name.
  auto pages = list_pngs(folder);
  if (pages.empty()) return tavlin::fail("the presentation has no pages");
  return pages;
}

}  // namespace tavlin_media::slides

namespace tavlin_media::input::builds {

using namespace std::chrono_literals;

// The slide loop, on the start thread: shows slide `index`, moves on steps
// (no wrap-around), notices stop within 200 ms.
Result<void> presentation(const InputPtr& runtime, const SourceKind& kind) {
  // `kind` must hold a Presentation, as the pointer from get_if is used below without a check. The
  // same flag also ends the conversion programs early.
  const auto& stop = *runtime->stop_flag();
  auto slides = slides::render_slides(kind.get_if<kinds::Presentation>()->path, runtime->width(),
                                      runtime->height(), &stop);
  if (!slides) {
    // A stop asked for by the user is a normal end, not an error to show.
    if (stop.load()) return {};  // stopped during the conversion
    return std::unexpected(std::move(slides.error()));
  }
  auto channel = open_step_channel(*runtime);
  const size_t count = slides->size();
  runtime->set_items(0, count);
  if (count == 0 || stop.load()) return {};
  int64_t index = 0;
  // -1 matches no slide, so the first round loads slide 0.
  int64_t shown = -1;
  while (true) {
    // A step that the clamp swallows, such as forward on the last slide, leaves the index alone
    // and loads nothing.
    if (index != shown) {
      runtime->set_items(static_cast<size_t>(index), count);
      if (auto picture = runtime->load_picture((*slides)[static_cast<size_t>(index)]))
        runtime->set_frame(share(std::move(*picture)));
      else
        runtime->set_error(picture.error().to_string());
      // Set even when loading failed, so a broken picture is reported once and not tried again
      // every 200 ms; the next step moves past it.
      shown = index;
    }
    // A timeout is neither a step nor a close and falls through to the stop check. Steps are
    // clamped: with 5 slides, index 4 and +1 stays at 4, and index 1 and -3 gives 0.
    const auto received = channel->receive_for(200ms);
    if (received.status == StepChannel::Status::Step)
      index = std::clamp<int64_t>(index + received.step, 0, static_cast<int64_t>(count) - 1);
    else if (received.status == StepChannel::Status::Closed)
      return {};
    if (stop.load()) return {};
  }
}

}  // namespace tavlin_media::input::builds
