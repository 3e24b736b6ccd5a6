// The export messages: a PNG still now, a PNG sequence on a worker thread
// with its own copies of the template and values.
#include <fmt/format.h>
#include <tavlin/utf8.hpp>
#include <tavlin_i18n/i18n.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/export/png.hpp"
#include "tavlin_titles/timeline/timeline.hpp"

namespace tavlin_5 {

// Only asks for the destination, suggesting the template's name; the still is written when
// ExportPngTo arrives. A cancelled dialog sends an empty path, which that handler ignores.
Task App::on(message::ExportPng&) {
  return Task::pick_files({tavlin_ui::FileDialogKind::SaveFile, "", tavlin_ui::FileFilter{"PNG", {"png"}},
                           template_.name + ".png"},
                          [](std::vector<fs::path> p) -> Message {
                            message::Path q;
                            if (!p.empty()) q = p.front();
                            return message::ExportPngTo{q};
                          });
}

Task App::on(message::ExportPngTo& x) {
  if (!x.path) return {};
  // Written within the handler, so the notice reports a finished file or the reason it failed.
  if (auto r = export_::export_still(template_, values, *x.path); !r)
    notify(to_string(r.error()));
  else
    notify(tavlin_i18n::tf("titles.saved", {{"path", tavlin::utf8::lossy(x.path->native())}}));
  return {};
}

Task App::on(message::ExportSequence&) {
  return Task::pick_files(
      {tavlin_ui::FileDialogKind::PickFolder, tavlin_i18n::t("titles.export_sequence"), std::nullopt, ""},
      [](std::vector<fs::path> p) -> Message {
        message::Path q;
        if (!p.empty()) q = p.front();
        return message::ExportSequenceTo{q};
      });
}

Task App::on(message::ExportSequenceTo& x) {
  if (!x.folder) return {};
  uint64_t total = timeline::sequence_counts(template_).total();
  // Checked before a folder is made or a thread started. A sequence of exactly the maximum length
  // is still allowed.
  if (total > timeline::kMaxSequenceFrames) {
    notify(fmt::format("The animation would need {} frames; at most {} (ten minutes) can be exported", total,
                       timeline::kMaxSequenceFrames));
    return {};
  }
  // A count and not a flag, because several sequences may be running at once. SequenceExported
  // takes it down again, also after an error or a stopped worker.
  ++exporting;
  notify(tavlin_i18n::t("titles.exporting"));
  // The start time is fixed once, before the worker begins, so the sequence does not depend on
  // when its thread gets to run.
  int64_t base = std::max<int64_t>(wall_ms(), 0);
  using Result = std::variant<uint64_t, std::string>;
  // The result is a frame count on success and an error text otherwise. Edits made during the
  // export don't reach it, since the lambda owns what it reads.
  return background<Result>(
      [t = template_, v = values, folder = *x.folder, base]() -> Result {
        auto target = export_::make_export_folder(folder, library::safe_name(t.name));
        if (!target) return to_string(target.error());
        return export_::export_sequence(t, v, *target, base);
      },
      [](Result r) -> Message { return message::SequenceExported{std::move(r)}; },
      []() -> Message { return message::SequenceExported{std::string(kWorkerStopped)}; }, start_thread);
}

Task App::on(message::SequenceExported& x) {
  // The guard keeps the count from dropping below zero.
  if (exporting > 0) --exporting;
  if (auto* n = std::get_if<uint64_t>(&x.result))
    notify(tavlin_i18n::tf("titles.exported_frames", {{"n", *n}}));
  else
    notify(std::get<std::string>(x.result));
  return {};
}

}  // namespace tavlin_5
