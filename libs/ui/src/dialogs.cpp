/*
 * Asks the user for files through the desktop portal, then zenity, then kdialog, stopping at the
 * first that returns a value. For the two programs, a request is turned into an argument list, the
 * program runs until it exits, and its exit code and output become paths. An empty optional means
 * that this way failed and the next may be tried; an empty vector means the user cancelled, which
 * ends the search.
 */
#include "tavlin_ui/dialogs.hpp"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <tavlin/log.hpp>

namespace tavlin_ui {
namespace {

spdlog::logger& logger() { return tavlin::log::logger("tavlin_ui::dialogs"); }

QStringList qlist(const std::vector<std::string>& v) {
  QStringList out;
  for (const auto& s : v) out << QString::fromStdString(s);
  return out;
}

struct Ran {
  int exit_code = 0;
  std::string out;
};

// Runs a dialog program and waits for the user, however long that takes.
// Nothing when it is not on PATH or could not start.
std::optional<Ran> run_program(const char* name, const std::vector<std::string>& args) {
  QString exe = QStandardPaths::findExecutable(QString::fromLatin1(name));
  if (exe.isEmpty()) return std::nullopt;
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.setStandardInputFile(QProcess::nullDevice());
  p.start(exe, qlist(args));
  if (!p.waitForStarted()) {
    logger().warn("{} did not start: {}", name, p.errorString().toStdString());
    return std::nullopt;
  }
  // -1 switches off QProcess's default 30 second limit, which a user browsing folders could easily
  // pass. The calling thread blocks until the dialog is gone.
  p.waitForFinished(-1);
  if (p.exitStatus() != QProcess::NormalExit) {
    logger().warn("{} crashed", name);
    return std::nullopt;
  }
  return Ran{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).toStdString()};
}

std::vector<std::filesystem::path> lines_as_paths(const std::string& text) {
  std::vector<std::filesystem::path> out;
  size_t start = 0;
  // "a\r\nb" gives "a" and "b": a last line without a newline runs to the end of the text, and
  // start then lands past the end, which stops the loop. Blank lines give no path.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

// Both programs answer 0 with the choice, 1 when cancelled; anything else
// is a failure of the program (no display, bad arguments).
std::optional<std::vector<std::filesystem::path>> answer(const char* name, std::optional<Ran> ran,
                                                         const FileRequest& request) {
  if (!ran) return std::nullopt;
  // A cancel returns a present but empty list. With nullopt here, pick_files would open the next
  // program's dialog right after the user dismissed this one.
  if (ran->exit_code == 1) return std::vector<std::filesystem::path>{};
  if (ran->exit_code != 0) {
    logger().warn("{} failed with exit code {}", name, ran->exit_code);
    return std::nullopt;
  }
  auto paths = lines_as_paths(ran->out);
  if (request.kind != FileDialogKind::OpenFiles && paths.size() > 1) paths.resize(1);
  return paths;
}

}  // namespace

// Extensions come without their dot: "png" and "jpg" give "*.png *.jpg". Both argument builders
// use this space-separated form.
std::string glob_patterns(const FileFilter& filter) {
  std::string out;
  for (const auto& e : filter.extensions) {
    if (!out.empty()) out += ' ';
    out += "*.";
    out += e;
  }
  return out;
}

std::vector<std::string> zenity_arguments(const FileRequest& r) {
  std::vector<std::string> a{"--file-selection"};
  if (!r.title.empty()) a.push_back("--title=" + r.title);
  switch (r.kind) {
    case FileDialogKind::OpenFile:
      break;
    case FileDialogKind::OpenFiles:
      a.push_back("--multiple");
      // A newline separator also gives the one path per line that lines_as_paths splits on.
      a.push_back("--separator=\n");  // paths may hold zenity's default "|"
      break;
    case FileDialogKind::PickFolder:
      a.push_back("--directory");
      break;
    case FileDialogKind::SaveFile:
      a.push_back("--save");
      break;
  }
  // zenity opens in the folder of --filename; a trailing "/" names only the folder.
  const std::string folder = r.start_folder.empty() ? "" : (r.start_folder / "").string();
  const std::string name = r.kind == FileDialogKind::SaveFile ? r.suggested_name : "";
  // The folder already ends in "/", so "/tmp/" and "a.txt" join to "/tmp/a.txt". With no folder,
  // the suggested name is passed alone.
  if (!folder.empty() || !name.empty()) a.push_back("--filename=" + folder + name);
  if (r.filter && !r.filter->extensions.empty())
    a.push_back("--file-filter=" + r.filter->name + " | " + glob_patterns(*r.filter));
  return a;
}

std::vector<std::string> kdialog_arguments(const FileRequest& r) {
  // kdialog takes the start path by position, ahead of the filter, so an empty start folder is
  // replaced by the home directory rather than left out.
  std::string home = r.start_folder.empty() ? QDir::homePath().toStdString() : r.start_folder.string();
  std::string filter =
      r.filter && !r.filter->extensions.empty() ? glob_patterns(*r.filter) + "|" + r.filter->name : "";
  std::vector<std::string> a;
  if (!r.title.empty()) {
    a.push_back("--title");
    a.push_back(r.title);
  }
  switch (r.kind) {
    case FileDialogKind::OpenFile:
      a.insert(a.end(), {"--getopenfilename", home});
      break;
    case FileDialogKind::OpenFiles:
      // --separate-output puts each path on its own line, as lines_as_paths needs.
      a.insert(a.end(), {"--multiple", "--separate-output", "--getopenfilename", home});
      break;
    case FileDialogKind::PickFolder:
      a.insert(a.end(), {"--getexistingdirectory", home});
      break;
    case FileDialogKind::SaveFile:
      a.insert(a.end(),
               {"--getsavefilename", r.suggested_name.empty() ? home : home + "/" + r.suggested_name});
      break;
  }
  // The filter has to come last, directly after the start path; choosing a folder takes none.
  if (!filter.empty() && r.kind != FileDialogKind::PickFolder) a.push_back(filter);
  return a;
}

std::optional<std::vector<std::filesystem::path>> pick_with_zenity(const FileRequest& request) {
  return answer("zenity", run_program("zenity", zenity_arguments(request)), request);
}

std::optional<std::vector<std::filesystem::path>> pick_with_kdialog(const FileRequest& request) {
  return answer("kdialog", run_program("kdialog", kdialog_arguments(request)), request);
}

// Callers get the same empty list for a cancel and for no dialog at all; only the log tells them
// apart.
std::vector<std::filesystem::path> pick_files(const FileRequest& request) {
  if (auto p = pick_with_portal(request)) return *p;
  if (auto p = pick_with_zenity(request)) return *p;
  if (auto p = pick_with_kdialog(request)) return *p;
  logger().warn("no file dialog could be shown: no desktop portal, zenity or kdialog");
  return {};
}

}  // namespace tavlin_ui
