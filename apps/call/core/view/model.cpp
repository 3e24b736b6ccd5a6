// The texts, colours and rules of Call's window.
#include "tavlin_call/view/model.hpp"

#include <algorithm>
#include <cmath>

#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace call::view {

using tavlin_i18n::t;
using tavlin_i18n::tf;
namespace feed = settings::feed;

// The visitor has one branch for each status and no catch-all, so a status added to the variant
// does not compile until it gets a text and a colour here.
Coloured status_line(const engine::ServerStatus& status) {
  namespace st = engine::status;
  return std::visit(tavlin::overloaded{
                        [](const st::Stopped&) {
                          return Coloured{"● " + t("call.status.stopped"), colors::grey};
                        },
                        [](const st::Connecting&) {
                          return Coloured{"● " + t("call.status.connecting"), colors::amber};
                        },
                        [](const st::Online&) {
                          return Coloured{"● " + t("call.status.online"), colors::green};
                        },
                        [](const st::Error& e) {
                          return Coloured{"● " + tf("call.status.error", {{"error", e.text}}), colors::red};
                        },
                    },
                    status);
}

// The caption names what a press will do, not the present state: a running server offers "stop".
Button server_button(bool running) {
  return running ? Button{t("call.stop_server"), Style::Secondary}
                 : Button{t("call.start_server"), Style::Primary};
}

std::string clock_text(engine::Clock::duration d) {
  // The cast to seconds cuts fractions off, and a negative duration is raised to zero so that no
  // minus sign reaches the text. 65 s gives 65 / 60 = 1 and 65 % 60 = 5, hence "01:05"; from 100
  // minutes on, the minutes simply take more digits.
  auto secs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  return fmt::format("{:02}:{:02}", secs / 60, secs % 60);
}

std::string stats_text(const media::PeerStats& s) {
  std::string size = s.size ? fmt::format("{}×{}", s.size->first, s.size->second) : "—";
  // Rounding comes before formatting because the two treat halves differently: std::round takes
  // 42.5 to 43, while formatting it with no decimals would give the even neighbour, 42.
  std::string rtt = s.rtt_ms ? fmt::format("{:.0f}", std::round(*s.rtt_ms)) : "—";
  return tf("call.stats", {{"in", fmt::format("{:.0f}", std::round(s.in_kbps))},
                           {"out", fmt::format("{:.0f}", std::round(s.out_kbps))},
                           {"size", size},
                           {"loss", fmt::format("{:.1f}", s.loss)},
                           {"rtt", rtt}});
}

// The fallback applies when no name is set at all; a name that is set but empty is returned as it
// is. The addition is done in int, so slot 255 would give 256 and not wrap to 0.
std::string guest_name(uint8_t slot, const SlotInfo& info) {
  return info.name ? *info.name : tf("call.guest_n", {{"n", std::to_string(slot + 1)}});
}

// The order of the tests sets the priority. A slot without a link is free even if its waiting flag
// is set, and a waiting guest is reported as waiting whatever the link is doing.
SlotState slot_state(const SlotInfo& info) {
  if (!info.link_state) return SlotState::Free;
  if (info.waiting) return SlotState::Waiting;
  switch (*info.link_state) {
    case media::LinkState::Connecting:
      return SlotState::Connecting;
    case media::LinkState::Connected:
      return SlotState::Live;
    case media::LinkState::Failed:
      return SlotState::Lost;
  }
  // Reached only if the link state holds a value outside its enumerators; such a slot is treated
  // as lost.
  return SlotState::Lost;
}

// The order is part of the contract with feed_selection, whose result is an index into this list:
// shared, multiview, the other slots in ascending order, off.
std::vector<FeedOption> feed_options(const std::vector<SlotInfo>& slots, uint8_t slot) {
  std::vector<FeedOption> out;
  out.push_back({t("call.feed.shared"), feed::Shared{}});
  out.push_back({t("call.feed.multiview"), feed::Multiview{}});
  for (size_t j = 0; j < slots.size(); ++j) {
    // The counter moves on past the card's own slot, so labels and feed values keep real slot
    // numbers: for slot 0 the first guest entry is "2 · …" with feed value 1.
    if (j == slot) continue;
    out.push_back({fmt::format("{} · {}", j + 1, guest_name(uint8_t(j), slots[j])), feed::Guest{uint8_t(j)}});
  }
  out.push_back({t("call.feed.off"), feed::Off{}});
  return out;
}

std::optional<size_t> feed_selection(const std::vector<FeedOption>& options, const settings::ReturnFeed& f) {
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].feed == f) return i;
  // Happens for a feed that points at the guest's own slot or at a slot that does not exist.
  // Callers have to cope with nothing being selected.
  return std::nullopt;
}

std::vector<QualityOption> quality_options() {
  using settings::Quality;
  return {{t("call.quality.low"), Quality::Low},
          {t("call.quality.standard"), Quality::Standard},
          {t("call.quality.high"), Quality::High}};
}

// Uses the enumerator's numeric value as the row, so the enumerators must count from zero in the
// order in which quality_options lists them.
size_t quality_selection(settings::Quality q) { return size_t(q); }

float peak(std::pair<float, float> levels) {
  auto [l, r] = levels;
  // Comparisons with NaN are false, so std::max would return one or the other depending on
  // argument order. NaN is therefore sorted out first: (NaN, 0.4) gives 0.4, and (NaN, NaN) leaves
  // NaN for the next line to turn into 0.
  float p = std::isnan(l) ? r : std::isnan(r) ? l : std::max(l, r);
  return std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
}

CardModel card_model(uint8_t slot, const SlotInfo& info) {
  CardModel c;
  const SlotState state = slot_state(info);
  // Reconnect, hang-up and remote mute need a guest to act on. A waiting, connecting or lost guest
  // counts as present too.
  const bool present = state != SlotState::Free;
  c.number = std::to_string(slot + 1);
  c.name = guest_name(slot, info);
  c.screen = info.screen;
  c.recording = info.recording_for.has_value();
  switch (state) {
    case SlotState::Free:
      c.badge = {t("call.slot.free"), colors::grey}, c.border = colors::dim;
      break;
    case SlotState::Waiting:
      c.badge = {t("call.slot.waiting"), colors::amber}, c.border = colors::amber;
      break;
    case SlotState::Connecting:
      c.badge = {t("call.slot.connecting"), colors::amber}, c.border = colors::amber;
      break;
    case SlotState::Live:
      c.badge = {t("call.slot.live"), colors::red}, c.border = colors::red;
      break;
    case SlotState::Lost:
      c.badge = {t("call.slot.failed"), colors::red}, c.border = colors::amber;
      break;
  }
  if (info.connected_for) c.connected = clock_text(*info.connected_for);
  c.waiting_bar = state == SlotState::Waiting;
  c.reconnect = {"⟳", Style::Secondary, present};
  c.hang_up = {t("call.hang_up"), Style::Danger, present};
  c.mute = info.muted ? Style::Danger : Style::Secondary;
  // std::clamp returns NaN unchanged, so NaN needs its own test before the limits apply.
  c.volume = std::isnan(info.volume) ? 0.0f : std::clamp(info.volume, 0.0f, engine::MAX_VOLUME);
  c.level = peak(info.levels);
  c.talking = info.talking;
  c.talk = t(info.talking ? "call.talking" : "call.talk");
  c.talk_colour = info.talking ? colors::green : colors::talk_idle;
  c.hears_show = {t("call.hears_show"), info.hears_show ? Style::Secondary : Style::Danger, true};
  // These buttons leave the enabled flag at its default, which is on, so chat can be opened for a
  // free slot as well.
  c.chat = info.unread == 0 ? Button{"💬 " + t("call.chat"), Style::Secondary}
                            : Button{fmt::format("💬 {} ({})", t("call.chat"), info.unread), Style::Primary};
  // A running recording is tested first, regardless of the slot's state, so it can be stopped
  // after the guest has left. Starting one needs a guest who has been let in.
  if (info.recording_for)
    c.record = {"■ " + clock_text(*info.recording_for), Style::Danger, true};
  else
    c.record = {"● " + t("call.record"), Style::Secondary, present && !info.waiting};
  c.mic_off = {t("call.mute_guest"), Style::Secondary, present};
  if (info.stats) c.stats = stats_text(*info.stats);
  if (info.srt_url) c.srt = tf("call.srt_for_studio", {{"url", *info.srt_url}});
  if (info.error) c.errors.push_back(*info.error);
  if (info.record_error) c.errors.push_back(*info.record_error);
  return c;
}

MicList mic_list(const std::vector<std::string>& microphones, const std::optional<std::string>& chosen) {
  // labels and devices grow in step: the entry at an index in one belongs to the same index in the
  // other. Index 0 is "no microphone" with an empty device, and stays selected when nothing was
  // chosen.
  MicList m;
  m.labels.push_back(t("call.no_microphone"));
  m.devices.push_back(std::nullopt);
  for (const auto& name : microphones) {
    m.labels.push_back(name);
    m.devices.push_back(name);
  }
  if (chosen) {
    auto it = std::find(microphones.begin(), microphones.end(), *chosen);
    // The chosen device is not present, perhaps unplugged. It gets an entry of its own at the end
    // so that the list does not claim that another one is in use.
    if (it == microphones.end()) {
      m.labels.push_back(*chosen);
      m.devices.push_back(*chosen);
      m.selected = m.labels.size() - 1;
    } else {
      // The one added accounts for the none entry: the first microphone found is row 1.
      m.selected = size_t(it - microphones.begin()) + 1;
    }
  }
  return m;
}

Button mic_button(bool muted) {
  return muted ? Button{t("call.unmute"), Style::Danger} : Button{t("call.mute"), Style::Secondary};
}

Button record_all_button(const std::vector<SlotInfo>& slots) {
  bool any = std::ranges::any_of(slots, [](const SlotInfo& s) { return s.recording_for.has_value(); });
  return any ? Button{t("call.record.stop_all"), Style::Danger}
             : Button{t("call.record.all"), Style::Secondary};
}

// Host lines sit at the end of the reading direction and guest lines at its start. Left to right
// puts the host on the right; right to left swaps both.
bool bubble_at_right(bool from_host, bool rtl) { return from_host != rtl; }

std::string chat_title(uint8_t slot, const std::vector<SlotInfo>& slots) {
  // A slot beyond the list still gets a title, built from its number, instead of an access out of
  // bounds.
  std::string name = slot < slots.size() ? guest_name(slot, slots[slot])
                                         : tf("call.guest_n", {{"n", std::to_string(slot + 1)}});
  return tf("call.chat.title", {{"name", name}});
}

std::string dialog_title(const app::Dialog& d) {
  namespace dlg = app::dialog;
  return std::visit(tavlin::overloaded{
                        [](const dlg::Qr& q) {
                          return tf("call.guest_n", {{"n", std::to_string(q.slot + 1)}});
                        },
                        [](const dlg::Settings&) { return t("call.settings"); },
                        [](const dlg::Rename& r) {
                          return tf("call.rename_title", {{"n", std::to_string(r.slot + 1)}});
                        },
                        [](const dlg::Chat&) { return std::string(); },  // needs the slots: chat_title
                    },
                    d);
}

}  // namespace call::view
