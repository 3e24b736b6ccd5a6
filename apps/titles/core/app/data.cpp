// The data source's messages, its timer and the row that fills the fields.
#include <charconv>
#include <cmath>

#include <tavlin/utf8.hpp>
#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>

#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/text/ascii.hpp"

namespace tavlin_5 {

namespace {

// Seconds of a typed interval, when it is a number of at least 1.
std::optional<double> interval(std::string_view text) {
  text = text::trim_ascii(text);
  double v = 0;
  // The number must use up the whole trimmed text: " 2.5 " gives 2.5, while "5s", "0.5", "inf" and
  // an empty text give nothing, which leaves the timer concerned idle.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 1)
    return std::nullopt;
  return v;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Overwrites only the fields the row supplies; other values stay as they were. The index is
// checked against the table before it is used.
void App::apply_row() {
  if (!data_row) return;
  auto fields = template_.fields();
  if (*data_row >= data_table.rows.size()) return;
  for (auto& [k, v] : data_table.values(*data_row, data_table.mapping(fields))) values[k] = std::move(v);
}

// The worker gets copies of the source and the generation, so it never reads the App. The
// generation comes back with the result and lets the DataLoaded handler recognise an outdated one.
// data_loaded_at is set at the start of a load, so polling intervals run from start to start.
Task App::data_load(bool keep_row) {
  if (!data_source) return {};
  data_loading = true;
  data_loaded_at = now();
  DataSource source = *data_source;
  uint64_t generation = data_generation;
  using Result = std::variant<datasource::Table, std::string>;
  return background<Result>([source] { return datasource::load(source.kind, source.text); },
                            [keep_row, generation](Result r) -> Message {
                              return message::DataLoaded{std::move(r), keep_row, generation};
                            },
                            [keep_row, generation]() -> Message {
                              return message::DataLoaded{std::string(kWorkerStopped), keep_row, generation};
                            },
                            start_thread);
}

Task App::on(message::PickDataFile&) {
  return Task::pick_files({tavlin_ui::FileDialogKind::OpenFile, "",
                           tavlin_ui::FileFilter{"CSV / JSON", {"csv", "tsv", "txt", "json"}}, ""},
                          [](std::vector<fs::path> p) -> Message {
                            message::Path q;
                            // A cancelled dialog leaves the path empty, and the DataFilePicked
                            // handler then changes nothing.
                            if (!p.empty()) q = p.front();
                            return message::DataFilePicked{q};
                          });
}

Task App::on(message::DataFilePicked& x) {
  if (!x.path) return {};
  data_source = DataSource{datasource::SourceKind::File, x.path->string()};
  // Raised before the load starts, so a result still on its way from the earlier source no longer
  // matches.
  ++data_generation;
  return data_load(false);
}

Task App::on(message::DataUrl& x) {
  data_url = std::move(x.text);
  return {};
}

Task App::on(message::DataConnect&) {
  // Pasted addresses may carry any white space (no-break, ideographic).
  std::string url(tavlin::utf8::trim(data_url));
  // The comparison is case-sensitive. A refused address leaves the current source, table and row
  // in place.
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    data_error = tavlin_i18n::t("titles.data.bad_url");
    return {};
  }
  data_source = DataSource{datasource::SourceKind::Url, url};
  ++data_generation;
  return data_load(false);
}

Task App::on(message::DataLoaded& x) {
  // A result for a source that has since been replaced or cleared.
  if (x.generation != data_generation) return {};
  // Cleared only for a matching generation: an outdated result must not end the loading state of
  // the newer load.
  data_loading = false;
  if (auto* err = std::get_if<std::string>(&x.result)) {
    // The last good table and row are kept, so a failed reload does not blank the fields.
    data_error = std::move(*err);
    return {};
  }
  data_error.reset();
  data_table = std::move(std::get<datasource::Table>(x.result));
  size_t rows = data_table.rows.size();
  // A reload keeps row 3 while the table still has at least four rows; with fewer it goes back to
  // row 0. An empty table has no current row.
  if (rows == 0)
    data_row.reset();
  else if (!(x.keep_row && data_row && *data_row < rows))
    data_row = 0;
  data_row_at = now();
  apply_row();
  return {};
}

Task App::on(message::DataRow& x) {
  if (x.index >= data_table.rows.size()) return {};
  data_row = x.index;
  // Choosing a row restarts the automatic step, so the row stays for a full interval.
  data_row_at = now();
  apply_row();
  return {};
}

Task App::on(message::DataStep& x) {
  int64_t rows = int64_t(data_table.rows.size());
  if (rows == 0) return {};
  int64_t base = data_row ? int64_t(*data_row) : -1;
  // Wraps in both directions: of 5 rows, 4 + 1 gives 0, and 0 - 1 gives -1, then 4. With no
  // current row the base is -1, so a step of 1 lands on row 0. Reducing the step first keeps a
  // very large one from overflowing the sum.
  int64_t target = ((base + x.step % rows) % rows + rows) % rows;
  return handle(message::DataRow{size_t(target)});
}

Task App::on(message::DataPoll& x) {
  data_poll = x.on;
  // Switching the poll restarts its timer, so the first reload comes a full interval later.
  data_loaded_at = now();
  return {};
}

Task App::on(message::DataPollSecs& x) {
  data_poll_secs = std::move(x.text);
  return {};
}

Task App::on(message::DataAutoNext& x) {
  data_auto = x.on;
  data_row_at = now();
  return {};
}

Task App::on(message::DataAutoSecs& x) {
  data_auto_secs = std::move(x.text);
  return {};
}

Task App::on(message::DataTick&) {
  // The two timers keep their own schedules: a due row step (which does
  // nothing on an empty table) never holds the reload back.
  Instant t = now();
  Task step;
  if (data_auto)
    if (auto s = interval(data_auto_secs); s && seconds(t - data_row_at) >= *s) {
      // Set here as well as in the DataRow handler, because on an empty table the step returns
      // early and would otherwise be due again at every tick.
      data_row_at = t;
      step = handle(message::DataStep{1});
    }
  Task reload;
  // No reload starts while one is running, so a source slower than the interval does not pile up
  // jobs.
  if (data_poll && !data_loading)
    if (auto s = interval(data_poll_secs); s && seconds(t - data_loaded_at) >= *s) reload = data_load(true);
  return Task::batch({std::move(step), std::move(reload)});
}

Task App::on(message::DataClear&) {
  // The field values are not touched, so texts already filled in stay.
  data_source.reset();
  data_table = {};
  data_row.reset();
  data_error.reset();
  data_poll = data_auto = false;
  // Needed here because a load still running will return with an old generation, and its result is
  // dropped before it could clear the flag.
  data_loading = false;
  ++data_generation;
  return {};
}

}  // namespace tavlin_5
