/*
 * Renders decks written at run time with render_slides, then plays one through a presentation
 * input, checking pictures, error texts and what stays in the cache folder. Small shell scripts
 * stand in for the converters and append a line per run, so a count that does not grow means the
 * cached pictures were used. The suite points XDG_CACHE_HOME at a temporary folder before SetUp
 * asks for cache_root, and SetUp then empties that root for each test. Tests that expect slides
 * run the real pdftoppm, and the last conversion test the real soffice, so both must be on PATH.
 */
#include "tavlin_media/slides.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_media/input.hpp"
#include "tavlin_test/process.hpp"
#include "test_util.hpp"

namespace tavlin_media::slides {
namespace {

using tavlin_test::wait_for;
using namespace std::chrono_literals;

// A private cache folder for the whole program.
class SlidesTest : public ::testing::Test {
 protected:
  // The variable has to be set before SetUp calls cache_root, or the tests would empty the user's
  // own cache.
  static void SetUpTestSuite() {
    // A function-local static runs the lambda once, even when the suite is set up again by a
    // repeated run. Being static, the pointer can also be named in the exit handler without a
    // capture.
    static test::TempDir* cache = [] {
      auto* dir = new test::TempDir();
      std::atexit([] { delete cache; });  // removed with everything in it at exit
      return dir;
    }();
    ::setenv("XDG_CACHE_HOME", cache->path().c_str(), 1);
  }
  // The cache root outlives a single test, so leftovers would upset the entry counts. A failed
  // assertion here makes the test body not run.
  void SetUp() override {
    auto root = cache_root();
    ASSERT_TRUE(root) << root.error().to_string();
    root_ = *root;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path(), ec);
  }

  // Counting stand-ins for the real programs: each call appends a line to
  // <name>.calls, then runs the real program.
  Programs counting() const {
    Programs programs;
    // The caller gets the script's full path, while exec looks up the bare name on PATH. The test
    // folder is not on PATH, so the script does not start itself. Quoting "$@" keeps arguments
    // with spaces whole.
    programs.office = {write_script("soffice", "exec soffice \"$@\"")};
    programs.pdftoppm = {write_script("pdftoppm", "exec pdftoppm \"$@\"")};
    return programs;
  }
  // Writing a name again replaces the script but keeps its .calls file, so counts carry on within
  // a test.
  std::string write_script(const std::string& name, const std::string& body) const {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement. That matters because starting a
    // script that is still open for writing can fail.
    std::ofstream(path) << "#!/bin/sh\necho \"$$\" >> '" << (dir_ / (name + ".calls")).string() << "'\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // A program that was not run has no .calls file; getline then fails at once and the count is 0.
  int calls(const std::string& name) const {
    std::ifstream in(dir_ / (name + ".calls"));
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // Lists direct children only, whatever their names, so a forgotten work folder shows up in the
  // count.
  std::vector<fs::path> root_entries() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(root_)) out.push_back(entry.path());
    return out;
  }

  // The fixture is built anew for each test, so scripts, counts and decks start fresh here, unlike
  // the shared cache root.
  test::TempDir dir_;
  fs::path root_;
};

// A PDF of 4:3 pages, each filled with one of `colours`.
void make_pdf(const fs::path& path, const std::vector<Rgba>& colours) {
  // The size is in points. 400 by 300 is 4:3, so a picture 320 wide comes out 240 high.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 400, 300);
  cairo_t* cr = cairo_create(surface);
  for (const auto& c : colours) {
    // Cairo takes channels from 0 to 1, so 255 becomes 1.0. The fourth value is not used.
    cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
    cairo_paint(cr);
    // Ends the page and starts the next; without it the colours would all be painted over each
    // other on one page.
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes the end of the PDF, so the file is complete before a converter opens it.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

// Pages differ in hue, so a swapped order is noticed. Alpha is 255 because the tests compare all
// four channels of a decoded pixel.
const std::vector<Rgba> kPages = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};

// A picture that cannot be decoded gives a value-initialised pixel. It equals none of the opaque
// page colours, so the caller's comparison fails instead of the test crashing.
Rgba centre_of(const fs::path& png) {
  auto frame = image::decode_file(png);
  if (!frame || frame->empty()) return {};
  return frame->pixel(frame->width / 2, frame->height / 2);
}

TEST_F(SlidesTest, AThreePagePdfBecomesThreeSlidesOnceAndAgainAfterItChanges) {
  const auto pdf = dir_ / "Deck.Final.PDF";  // capital extension: still a PDF
  make_pdf(pdf, kPages);
  const Programs programs = counting();
  auto slides = render_slides(pdf, 320, 240, nullptr, programs);
  ASSERT_TRUE(slides) << slides.error().to_string();
  // An assertion, since the loop and the folder checks below index into the list.
  ASSERT_EQ(slides->size(), 3u);
  EXPECT_EQ(calls("soffice"), 0) << "a PDF needs no office converter";
  EXPECT_EQ(calls("pdftoppm"), 1);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(centre_of((*slides)[i]), kPages[i]) << "page order";
    auto frame = image::decode_file((*slides)[i]);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320u) << "rendered at the output width";
    EXPECT_EQ(frame->height, 240u) << "height keeps the page's proportions";
  }
  const fs::path folder = (*slides)[0].parent_path();
  EXPECT_EQ(folder.parent_path(), root_);
  EXPECT_EQ(folder.filename().string(), cache_name(pdf, 320, 240));
  EXPECT_TRUE(folder.filename().string().starts_with("Deck.Final-")) << folder;
  EXPECT_TRUE(folder.filename().string().ends_with("-320x240")) << folder;
  struct stat st {};
  // The mask keeps the nine permission bits; 0700 leaves access to the owner alone.
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the cache is private";

  auto again = render_slides(pdf, 320, 240, nullptr, programs);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *slides);
  EXPECT_EQ(calls("pdftoppm"), 1) << "the second start runs no converter";

  // Another size, or a changed file, renders again into a new folder.
  ASSERT_TRUE(render_slides(pdf, 160, 120, nullptr, programs));
  EXPECT_EQ(calls("pdftoppm"), 2);
  // Moving the time forward leaves the content as it was, so the new rendering is due to the time
  // alone. Five seconds also clears file systems with coarse timestamps.
  const auto later = fs::last_write_time(pdf) + 5s;
  fs::last_write_time(pdf, later);
  auto changed = render_slides(pdf, 320, 240, nullptr, programs);
  ASSERT_TRUE(changed);
  EXPECT_EQ(calls("pdftoppm"), 3);
  EXPECT_NE((*changed)[0].parent_path(), folder);
  // The three are 320x240, 160x120, and 320x240 again for the later file time.
  EXPECT_EQ(root_entries().size(), 3u) << "old folders stay; no work folders are left";
}

TEST_F(SlidesTest, MissingProgramsGiveTheirMessagesAndLeaveNothingBehind) {
  const auto pdf = dir_ / "deck.pdf";
  make_pdf(pdf, kPages);
  Programs none;
  // One candidate is a path and the other a bare name to look up; both have to fail before the
  // error is given.
  none.office = {"/nonexistent/soffice", "no-such-libreoffice-here"};
  none.pdftoppm = {"/nonexistent/pdftoppm"};
  auto failed = render_slides(pdf, 320, 240, nullptr, none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "pdftoppm (Poppler) is needed to show slides");

  const auto pptx = dir_ / "talk.pptx";
  std::ofstream(pptx) << "not really a presentation";
  auto office = render_slides(pptx, 320, 240, nullptr, none);
  // Both programs are missing here, and the office message wins because conversion to PDF comes
  // before rendering.
  ASSERT_FALSE(office);
  EXPECT_EQ(office.error().to_string(),
            "LibreOffice is needed to open presentations (or export the file as PDF)");
  EXPECT_TRUE(root_entries().empty()) << "failed renderings leave no folder";

  // A deck already rendered is shown without any program.
  const fs::path cached = root_ / cache_name(fs::absolute(pptx), 320, 240);
  // Making the folder under the name from cache_name lets the lookup succeed with no program. The
  // deck must not be written again after this, as a new file time leads to another folder.
  fs::create_directories(cached);
  std::ofstream(cached / "notes.txt") << "x";
  EXPECT_FALSE(render_slides(pptx, 320, 240, nullptr, none))
      << "a folder without PNG files is not a rendering";
  // The content is no real PNG, so a cached folder is accepted by file name without decoding.
  std::ofstream(cached / "slide-1.png") << "x";
  auto shown = render_slides(pptx, 320, 240, nullptr, none);
  ASSERT_TRUE(shown) << shown.error().to_string();
  EXPECT_EQ(*shown, std::vector<fs::path>{cached / "slide-1.png"});

  // A converter that fails and a renderer that fails.
  Programs failing;
  failing.office = {write_script("soffice", "exit 3")};
  failing.pdftoppm = {write_script("pdftoppm", "exit 1")};
  const auto odp = dir_ / "other.odp";
  std::ofstream(odp) << "x";
  auto converter = render_slides(odp, 320, 240, nullptr, failing);
  ASSERT_FALSE(converter);
  EXPECT_EQ(converter.error().to_string(), "LibreOffice could not convert the presentation");
  // A PDF skips the office step, so this reaches the failing renderer. The earlier attempt on the
  // same deck left nothing cached that could hide the failure.
  auto renderer = render_slides(pdf, 320, 240, nullptr, failing);
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error().to_string(), "the slides could not be rendered");
  EXPECT_EQ(root_entries().size(), 1u) << "only the folder made by hand";
}

TEST_F(SlidesTest, ADeckNamedLikeAnOptionIsPassedAsAPath) {
  make_pdf(dir_ / "-deck.pdf", kPages);
  const fs::path before = fs::current_path();
  // A relative name is needed to put the dash first, where a program could read it as an option.
  // The working folder belongs to the whole process, so it is restored before an assertion can
  // leave the test.
  fs::current_path(dir_.path());
  auto slides = render_slides("-deck.pdf", 160, 120, nullptr, counting());
  fs::current_path(before);
  ASSERT_TRUE(slides) << slides.error().to_string();
  EXPECT_EQ(slides->size(), 3u);
}

TEST_F(SlidesTest, AStopOrTheTimeLimitKillsTheConverterAndItsHelpers) {
  const auto odp = dir_ / "slow.odp";
  std::ofstream(odp) << "x";
  // The shell waits for a helper that sleeps 60 seconds, so a quick return can come only from
  // being killed. $! is the helper's process id, kept for the check below.
  Programs slow;
  // The converter starts a helper of its own; both must go.
  slow.office = {
      write_script("soffice", "sleep 60 & echo $! > '" + (dir_ / "helper.pid").string() + "'\nwait")};
  slow.pdftoppm = {"pdftoppm"};
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(400ms);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto stopped = render_slides(odp, 320, 240, &stop, slow);
  // Joining comes before the assertions: leaving the test with a joinable thread would end the
  // program.
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  std::ifstream helper(dir_ / "helper.pid");
  pid_t pid = 0;
  ASSERT_TRUE(helper >> pid);
  // Polled, because a killed process may take a moment to disappear.
  EXPECT_TRUE(wait_for([&] { return tavlin_test::process_gone(pid); }, 1s))
      << "the converter's helper is killed too";
  EXPECT_TRUE(root_entries().empty());

  // Without a stop flag, only the limit can end this second run of the same script.
  slow.office_limit = 1s;
  auto late = render_slides(odp, 320, 240, nullptr, slow);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "LibreOffice did not finish within 1 s");
}

TEST_F(SlidesTest, LibreOfficeConvertsAPresentation) {
  // Flat OpenDocument is one plain XML file, so the deck can be written as text without building a
  // zip archive.
  const auto deck = dir_ / "talk.fodp";
  std::ofstream(deck) << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
  <office:body><office:presentation>
    <draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>One</text:p></draw:text-box></draw:frame></draw:page>
    <draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>Two</text:p></draw:text-box></draw:frame></draw:page>
  </office:presentation></office:body>
</office:document>
)";
  const Programs programs = counting();
  auto slides = render_slides(deck, 320, 180, nullptr, programs);
  ASSERT_TRUE(slides) << slides.error().to_string();
  ASSERT_EQ(slides->size(), 2u);
  EXPECT_EQ(calls("soffice"), 1);
  EXPECT_TRUE(fs::exists((*slides)[0].parent_path() / "talk.pdf")) << "the PDF is kept beside the pictures";
  ASSERT_TRUE(render_slides(deck, 320, 180, nullptr, programs));
  EXPECT_EQ(calls("soffice"), 1) << "converted once";
}

TEST_F(SlidesTest, PresentationInputStepsWithoutWrapping) {
  ASSERT_TRUE(tavlin_media::init_gstreamer());
  const auto pdf = dir_ / "five.pdf";
  const std::vector<Rgba> pages = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}};
  make_pdf(pdf, pages);
  auto input = InputRuntime::start(input::kinds::Presentation{pdf}, 160, 90);
  // Index and picture are checked together, since the index alone would not show that the slide
  // was drawn. No frame yet counts as not shown.
  auto shows = [&](size_t index) {
    FramePtr f = input->latest_frame();
    return input->item_index() == index && f && f->pixel(80, 45) == pages[index];
  };
  ASSERT_TRUE(wait_for([&] { return input->item_count() == 5u && shows(0); }, 10s))
      << input->error().value_or("");
  EXPECT_FALSE(input->error());
  EXPECT_EQ(input->latest_frame()->width, 160u);
  // At height 90 a 4:3 page is 120 wide, leaving bars of 20 on each side of 160; x = 5 lies in the
  // left one.
  EXPECT_EQ(input->latest_frame()->pixel(5, 45)[3], 0) << "a 4:3 page in 16:9 leaves transparent bars";
  input->step(3);
  ASSERT_TRUE(wait_for([&] { return shows(3); }, 1s));
  // From index 3 a step of 3 would give 6, which is held at the last index, 4. The later step of
  // -10 is held at 0 in the same way.
  input->step(3);
  ASSERT_TRUE(wait_for([&] { return shows(4); }, 1s)) << "+3 from slide 4 shows slide 5";
  input->step(-10);
  ASSERT_TRUE(wait_for([&] { return shows(0); }, 1s)) << "-10 shows slide 1";

  // The loop holds the runtime until the input is stopped.
  std::weak_ptr<InputRuntime> weak = input;
  input->stop();
  // Drops the test's own reference, so the weak pointer expires only when the loop has let go too.
  input.reset();
  EXPECT_TRUE(wait_for([&] { return weak.expired(); }, 1s)) << "the slide loop ends within 200 ms";
}

}  // namespace
}  // namespace tavlin_media::slides
