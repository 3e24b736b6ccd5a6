// App::update: the one place where the window changes anything.
#include <chrono>
#include <mutex>

#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/app/app.hpp"
#include "tavlin_social/model/moderation.hpp"
#include "tavlin_social/text/text.hpp"

namespace tavlin_4 {

namespace {

// Builds the source settings from the form's two trimmed fields. Kinds that take one value ignore
// the second field, whatever was typed there.
model::SourceConfig config_of(const NewSourceForm& form) {
  const std::string a = text::trim(form.fields[0]), b = text::trim(form.fields[1]);
  switch (form.kind) {
    case NewKind::Twitch:
      return model::TwitchSource{a};
    case NewKind::YouTube:
      return model::YouTubeSource{a, b};
    case NewKind::Facebook:
      return model::FacebookSource{a, b};
    case NewKind::Bluesky:
      return model::BlueskySource{a};
    case NewKind::Kick:
      return model::KickSource{a};
    case NewKind::Rss:
      return model::RssSource{a};
    case NewKind::Irc:
      return model::IrcSource{a, b};
  }
  // Reached only if kind holds a value outside the enum; the switch returns for each case it
  // lists.
  return model::TwitchSource{a};
}

// Nanoseconds since the Unix epoch, 0 when they do not fit.
int64_t epoch_ns() {
  const auto ns = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(ns).count();
  // A clock set before 1970 gives a negative count, which becomes 0.
  return count < 0 ? 0 : count;
}

}  // namespace

// The regular heartbeat: takes in background changes, advances the comment on air, redraws the
// preview and ages the toast. If none of these did anything it returns Task::unchanged(), so the
// caller can tell an idle tick from one that altered something.
Task App::tick() {
  bool changed = sync();
  // A second sync() fetches what the advance changed, so the preview below is drawn from the new
  // comment. The call stands left of || because it must run even when changed is already true; the
  // same goes for update_preview().
  if (advance_if_due()) changed = sync() || changed;
  changed = update_preview() || changed;
  if (toast && now() - toast->since > TOAST_FOR) {
    toast.reset();
    changed = true;
  }
  // Follows the expiry check, so a failure replaces an old toast at once. Several failures in one
  // tick overwrite each other, and the last one stays visible.
  for (auto& failure : take_save_failures()) {
    notify(tavlin_i18n::tf("social.export_failed", {{"error", failure}}));
    changed = true;
  }
  return changed ? Task{} : Task::unchanged();
}

// Applies a named operation to the shared state, then refreshes the window's copies without
// waiting for the next tick. The inner scope releases the lock first, because sync() takes the
// same mutex.
void App::moderate(std::string_view op, uint64_t id) {
  {
    std::lock_guard lock(state->mutex);
    // Brings the state's repeat setting in line with saved before the queue moves on.
    if (op == "next") state->state.repeat = saved.repeat;
    model::apply(state->state, op, id);
  }
  sync();
}

void App::send_manual() {
  const std::string name = text::trim(manual_name);
  const std::string body = text::trim(manual_text);
  // Text of nothing but blanks sends nothing and leaves both input fields as they are.
  if (body.empty()) return;
  model::Incoming in;
  // The key is made from the current time, so the same text sent again later gets a different key.
  in.key = "m:" + std::to_string(epoch_ns());
  in.author = name.empty() ? tavlin_i18n::t("social.manual_default_name") : name;
  in.text = body;
  {
    std::lock_guard lock(state->mutex);
    state->state.push(model::Platform::Manual, std::move(in));
  }
  // Only the text is cleared; the name stays for the next comment.
  manual_text.clear();
}

Task App::export_list(ExportList list) {
  std::string csv;
  {
    std::lock_guard lock(state->mutex);
    // The CSV is made now, under the lock, and handed to the callback as its own copy. The file
    // therefore holds the list as it was when the export was asked for, and the callback needs
    // neither the App nor the mutex.
    csv = export_::list_csv(state->state, list);
  }
  tavlin_ui::FileRequest request{.kind = tavlin_ui::FileDialogKind::SaveFile,
                                 .title = tavlin_i18n::t("social.export"),
                                 .filter = tavlin_ui::FileFilter{"CSV", {"csv"}},
                                 .suggested_name = export_::default_file_name(list)};
  // The chosen callback runs on the dialog's background thread.
  return Task::pick_files(std::move(request),
                          [csv = std::move(csv)](std::vector<std::filesystem::path> paths) {
                            // A cancelled dialog gives no paths and is reported as success with an
                            // empty optional, which the Exported handler passes over in silence.
                            if (paths.empty()) return Message{msg::Exported{std::optional<std::string>{}}};
                            if (auto written = export_::write_file(paths.front(), csv); !written)
                              return Message{msg::Exported{std::unexpected(written.error().to_string())}};
                            return Message{msg::Exported{std::optional<std::string>(paths.front().string())}};
                          });
}

// Dispatches one message to its handler. The handlers take the message's members by reference, so
// they may move strings out of it. Those that touch state lock its mutex themselves; nothing is
// locked on entry.
Task App::update(Message message) {
  using namespace msg;
  // Shared by the three word lists: state gets the split words, while saved keeps the text as
  // typed.
  auto words = [this](std::vector<std::string> model::Rules::*list, std::string Saved::*field,
                      std::string text) {
    {
      std::lock_guard lock(state->mutex);
      state->state.rules.*list = text::split_words(text);
    }
    // Must come after the split above, which still reads text.
    saved.*field = std::move(text);
    save();
  };
  return std::visit(
      tavlin::overloaded{
          [&](Tick&) { return tick(); },
          [&](Language& m) {
            // The menu's tasks yield LanguageMessage; map() wraps each result again so that it
            // comes back to this handler.
            return language_menu.update(std::move(m.message)).map([](tavlin_ui::LanguageMessage l) {
              return Message{Language{std::move(l)}};
            });
          },
          [&](NewSource& m) {
            // Starts with empty fields, dropping whatever an open form held.
            new_source = NewSourceForm{m.kind, {}};
            return Task{};
          },
          [&](SourceField& m) {
            // The form has two fields; a higher index, or text arriving after the form was closed,
            // is ignored.
            if (new_source && m.index < 2) new_source->fields[m.index] = std::move(m.text);
            return Task{};
          },
          [&](AddSource&) {
            if (!new_source) return Task{};
            // Taken out of new_source before the reset, which also closes the form.
            const NewSourceForm form = std::move(*new_source);
            new_source.reset();
            // The first member of the pair is the on/off flag, so a new source starts switched on.
            saved.sources.emplace_back(true, config_of(form));
            save();
            restart_sources();
            return Task{};
          },
          [&](CancelSource&) {
            new_source.reset();
            return Task{};
          },
          [&](ToggleSource& m) {
            // Checked because the list may have become shorter since the message was made.
            if (m.index >= saved.sources.size()) return Task{};
            saved.sources[m.index].first = m.on;
            save();
            restart_sources();
            return Task{};
          },
          [&](RemoveSource& m) {
            if (m.index >= saved.sources.size()) return Task{};
            saved.sources.erase(saved.sources.begin() + std::ptrdiff_t(m.index));
            save();
            // Restarted from the whole saved list, now without the erased entry.
            restart_sources();
            return Task{};
          },
          [&](Blocked& m) {
            words(&model::Rules::blocked, &Saved::blocked, std::move(m.text));
            return Task{};
          },
          [&](OnlyKeywords& m) {
            words(&model::Rules::only_keywords, &Saved::only_keywords, std::move(m.text));
            return Task{};
          },
          [&](AutoApprove& m) {
            words(&model::Rules::auto_approve, &Saved::auto_approve, std::move(m.text));
            return Task{};
          },
          [&](Unblock& m) {
            std::lock_guard lock(state->mutex);
            auto& people = state->state.rules.blocked_users;
            if (m.index < people.size()) {
              people.erase(people.begin() + std::ptrdiff_t(m.index));
              // Only state is changed here. The raised counter makes the next sync() notice that
              // blocked_users differs from saved, copy it over and write the file.
              ++state->state.changes;
            }
            return Task{};
          },
          [&](ManualName& m) {
            manual_name = std::move(m.text);
            return Task{};
          },
          [&](ManualText& m) {
            manual_text = std::move(m.text);
            return Task{};
          },
          [&](SendManual&) {
            send_manual();
            return Task{};
          },
          [&](Filter& m) {
            filter = std::move(m.text);
            return Task{};
          },
          [&](Tab& m) {
            tab = m.tab;
            return Task{};
          },
          [&](Moderate& m) {
            moderate(m.op, m.id);
            return Task{};
          },
          [&](StartEdit& m) {
            for (const auto& c : queue)
              if (c.id == m.id) editing = Editing{c.id, c.text};
            return Task{};
          },
          [&](EditText& m) {
            if (editing) editing->text = std::move(m.text);
            return Task{};
          },
          [&](SaveEdit&) {
            // Without an open edit there is nothing to write, so a repeated save does no harm.
            if (!editing) return Task{};
            Editing e = std::move(*editing);
            editing.reset();
            std::lock_guard lock(state->mutex);
            state->state.edit(e.id, e.text);
            return Task{};
          },
          [&](CancelEdit&) {
            editing.reset();
            return Task{};
          },
          [&](AutoToggle& m) {
            auto_advance = m.on;
            // The wait counts from the moment of switching, so turning this on never skips a
            // comment at once for time already passed.
            last_advance = now();
            return Task{};
          },
          [&](AutoSecs& m) {
            // The running wait is kept: if 20 s have passed and the interval drops from 30 to 15,
            // the advance is due on the next tick.
            saved.auto_secs = m.seconds;
            save();
            return Task{};
          },
          [&](Repeat& m) {
            saved.repeat = m.on;
            {
              std::lock_guard lock(state->mutex);
              // Both copies are set: saved is what the automatic advance passes to next(), and
              // state holds its own flag.
              state->state.repeat = m.on;
            }
            save();
            return Task{};
          },
          [&](CopyLink& m) {
            notify(tavlin_i18n::t("social.copied"));
            return Task::write_clipboard(std::move(m.text));
          },
          [&](Export& m) { return export_list(m.list); },
          [&](Exported& m) {
            // Three outcomes: an error, a path that was written, or an empty optional after a
            // cancelled dialog, which shows no toast.
            if (!m.result)
              notify(tavlin_i18n::tf("social.export_failed", {{"error", m.result.error()}}));
            else if (*m.result)
              notify(tavlin_i18n::tf("social.exported", {{"path", **m.result}}));
            return Task{};
          },
          [&](StyleKind& m) {
            set_style([&](style::OverlayStyle& s) { s.kind = m.kind; });
            return Task{};
          },
          [&](StylePosition& m) {
            set_style([&](style::OverlayStyle& s) { s.position = m.position; });
            return Task{};
          },
          [&](PlatformAccent& m) {
            set_style([&](style::OverlayStyle& s) { s.platform_accent = m.on; });
            return Task{};
          },
          [&](Swatch& m) {
            // Choosing a colour also turns the platform accent off, in the same set_style() call.
            set_style([&](style::OverlayStyle& s) {
              s.accent = {m.r, m.g, m.b};
              s.platform_accent = false;
            });
            // Keeps the text field in step with the swatch.
            accent_hex = accent_text({m.r, m.g, m.b});
            return Task{};
          },
          [&](AccentHex& m) {
            // The typed text is kept even when it is no valid colour, so half-typed input stays in
            // the field while the style keeps its last accent.
            accent_hex = std::move(m.text);
            if (auto rgb = style::parse_hex(accent_hex))
              set_style([&](style::OverlayStyle& s) {
                s.accent = *rgb;
                s.platform_accent = false;
              });
            return Task{};
          },
          [&](ShowAvatar& m) {
            set_style([&](style::OverlayStyle& s) { s.show_avatar = m.on; });
            return Task{};
          },
          [&](ShowPlatform& m) {
            set_style([&](style::OverlayStyle& s) { s.show_platform = m.on; });
            return Task{};
          },
          [&](StyleSize& m) {
            set_style([&](style::OverlayStyle& s) { s.size = m.percent; });
            return Task{};
          },
          [&](TickerSpeed& m) {
            set_style([&](style::OverlayStyle& s) { s.ticker_speed = m.speed; });
            return Task{};
          },
          [&](PollQuestion& m) {
            saved.poll.question = std::move(m.text);
            push_poll();
            return Task{};
          },
          [&](PollLabel& m) {
            if (m.index >= saved.poll.options.size()) return Task{};
            saved.poll.options[m.index].label = std::move(m.text);
            push_poll();
            return Task{};
          },
          [&](PollKeywords& m) {
            if (m.index >= saved.poll.options.size()) return Task{};
            saved.poll.options[m.index].keywords = std::move(m.text);
            push_poll();
            return Task{};
          },
          [&](PollAddOption&) {
            // At most 8 options. The current size is passed on as the index of the new one: with 2
            // options present, option_for() gets 2.
            if (saved.poll.options.size() >= 8) return Task{};
            saved.poll.options.push_back(poll_::PollSpec::option_for(saved.poll.options.size()));
            push_poll();
            return Task{};
          },
          [&](PollRemoveOption& m) {
            // At least two options remain: with 3 one may go, with 2 the request is ignored.
            if (saved.poll.options.size() < 3 || m.index >= saved.poll.options.size()) return Task{};
            saved.poll.options.erase(saved.poll.options.begin() + std::ptrdiff_t(m.index));
            push_poll();
            return Task{};
          },
          [&](PollOpen& m) {
            // Goes through moderate() so that the window's poll_open is up to date at once; the id
            // 0 is a filler, as no comment is meant.
            moderate(m.on ? "poll_open" : "poll_close", 0);
            return Task{};
          },
          [&](PollVisible& m) {
            moderate(m.on ? "poll_show" : "poll_hide", 0);
            return Task{};
          },
          [&](PollReset&) {
            {
              std::lock_guard lock(state->mutex);
              state->state.poll.reset();
              // sync() does nothing while the counter stands still, so it has to be raised for the
              // cleared votes to show.
              ++state->state.changes;
            }
            sync();
            return Task{};
          },
          [&](HideVotes& m) {
            saved.hide_votes = m.on;
            {
              std::lock_guard lock(state->mutex);
              state->state.rules.hide_votes = m.on;
            }
            save();
            return Task{};
          },
          [&](Lan& m) {
            saved.lan = m.on;
            save();
            // The server gets lan only in its start configuration, so the change takes effect by
            // replacing the running server.
            restart_server();
            return Task{};
          },
      },
      message);
}

}  // namespace tavlin_4
