// Call's main window on a real X server (Xvfb) over the real engine in
// Local mode on free ports.
//
//   call_main_shot --check LANGUAGE OUT.png
//     saves the window (and OUT-chat.png with the chat dialog open) and
//     checks what it shows: eight free guest cards running 1 to 8 from left
//     to right, the invite line, the sidebar on the reading start side, the
//     host's chat bubbles at the end of the reading direction.
//   call_main_shot --tick SECONDS
//     eight live guests with pictures (stand-in peers); times refresh and
//     sync of every 66 ms tick and prints the median and 99th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <QApplication>
#include <QScreen>

#include "fakes.hpp"
#include "tavlin/log.hpp"
#include "tavlin_call/media/real_deps.hpp"
#include "tavlin_call/network/signalling.hpp"
#include "tavlin_call_ui/view/main_view.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/shots.hpp"

namespace {

using namespace call;
using ui::MainView;
using Runtime = tavlin_ui::Runtime<app::App, app::Message>;

uint16_t port = 0;

std::unique_ptr<app::App> local_app() {
  settings::CallConfig c;
  port = tavlin_test::free_port();
  c.port = port;
  c.srt_base_port = tavlin_test::free_port();
  c.record_dir = "/tmp/call-recordings";
  engine::EngineDeps deps = media::real_deps();
  deps.save_settings = false;
  app::App::Options o;
  o.list_devices = [](std::string_view) { return std::vector<std::string>{}; };
  auto e = std::make_unique<engine::CallEngine>(c, std::move(deps));
  e->start_network();
  return std::make_unique<app::App>(std::move(e), std::move(o));
}

int left_of(QWidget* w, QWidget* root) { return w->mapTo(root, QPoint(0, 0)).x(); }

int check(const std::string& lang, const std::string& out) {
  tavlin_ui::test::ShotChecks checks;
  tavlin_i18n::set_language(lang);
  Runtime rt(ui::program(&local_app));
  rt.start();
  app::App& app = *rt.state();
  auto* window = rt.window(rt.window_ids().at(0));
  auto* view = static_cast<MainView*>(window->content());
  tavlin_ui::test::wait_until([&] { return std::holds_alternative<engine::status::Online>(app.status); },
                              10000);
  tavlin_ui::test::run_for(1500);  // the return picture arrives
  checks.expect(std::holds_alternative<engine::status::Online>(app.status), "networking is online");
  const bool rtl = tavlin_i18n::is_rtl();
  const auto& cards = view->cards();
  for (size_t i = 0; i < cards.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    checks.expect(cards[i]->name()->text().toStdString() == tavlin_i18n::tf("call.guest_n", {{"n", n}}),
                  "card " + n + " named Guest " + n);
    checks.expect(cards[i]->badge()->text().toStdString() == tavlin_i18n::t("call.slot.free"),
                  "card " + n + " free");
    if (i > 0) {
      QPoint a = cards[i - 1]->mapTo(window, QPoint(0, 0)), b = cards[i]->mapTo(window, QPoint(0, 0));
      checks.expect(b.y() > a.y() || b.x() > a.x(), "card " + n + " after card " + std::to_string(i));
    }
  }
  // Names and addresses inside right-to-left text are isolated (U+2068 … U+2069).
  QString shown = view->invite()->text();
  shown.remove(QChar(0x2068)).remove(QChar(0x2069));
  const std::string invite = shown.toStdString();
  const std::string url_end = ":" + std::to_string(port) + "/";
  checks.expect(invite.find("https://") != std::string::npos && invite.find(url_end) != std::string::npos,
                "footer: " + invite);
  const int sidebar = left_of(view->sidebar(), window), area = left_of(view->cards_area(), window);
  checks.expect(rtl ? sidebar > area : sidebar < area, "sidebar on the reading start side");
  QImage img = tavlin_ui::test::grab_window(window);
  checks.expect(img.save(QString::fromStdString(out)), "saved " + out);

  // The chat: a guest line and a host line.
  network::handle_server_message(*app.engine->shared(), call_server::server::GuestJoined{0, "Ana"});
  network::handle_server_message(*app.engine->shared(), call_server::server::Chat{0, "Hello from Ana"});
  rt.dispatch(app::msg::OpenChat{0});
  rt.dispatch(app::msg::ChatInput{"Welcome, you are on in a minute"});
  rt.dispatch(app::msg::SendChat{});
  auto* chat = dynamic_cast<ui::ChatBody*>(view->dialogs()->body());
  // New bubbles are laid out on the next pass of the event loop; a tick
  // that brings the guest's name builds them again.
  auto side_by_side = [&] {
    if (!chat || chat->bubbles().size() != 2) return false;
    auto x = [&](QWidget* w) { return w->mapTo(window, w->rect().center()).x(); };
    return x(chat->bubbles()[0]) != x(chat->bubbles()[1]);
  };
  tavlin_ui::test::run_for(300);
  tavlin_ui::test::wait_until(side_by_side, 3000);
  checks.expect(chat && chat->bubbles().size() == 2, "two chat bubbles");
  if (chat && chat->bubbles().size() == 2) {
    auto centre = [&](QWidget* w) { return w->mapTo(window, w->rect().center()).x(); };
    const int guest = centre(chat->bubbles()[0]), host = centre(chat->bubbles()[1]);
    checks.expect(rtl ? host < guest : host > guest,
                  "the host's bubble at the end of the reading direction (guest " + std::to_string(guest) +
                      ", host " + std::to_string(host) + ")");
  }
  std::string chat_png = out;
  chat_png.insert(chat_png.size() - 4, "-chat");
  checks.expect(tavlin_ui::test::grab_window(window).save(QString::fromStdString(chat_png)),
                "saved " + chat_png);
  for (auto id : rt.window_ids()) rt.window(id)->close_now();
  return checks.failures() ? 1 : 0;
}

// Eight connected stand-in guests whose pictures the real mixer turns into
// new thumbnails; refresh and sync timed tick by tick.
int tick(int seconds) {
  call::test::World world;
  engine::EngineDeps deps = world.deps();
  deps.run_mixer = true;
  settings::CallConfig c;
  c.waiting_room = false;
  c.srt_enabled = false;
  auto e = std::make_unique<engine::CallEngine>(c, std::move(deps));
  call::test::FakeConnection conn(*e->shared());
  for (uint8_t i = 0; i < settings::SLOTS; ++i)
    network::handle_server_message(*e->shared(), call_server::server::GuestJoined{i, "Guest"});
  for (size_t i = 0; i < world.peer_count(); ++i) {
    auto p = world.peer(i);
    p->m->set_link(media::LinkState::Connected);
    p->m->set_frame(std::make_shared<const tavlin_media::Frame>(
        tavlin_media::Frame::solid(1280, 720, {uint8_t(30 * i), 120, 200, 255})));
    p->m->set_stats(media::PeerStats{40.0f, std::pair{1280, 720}, 1500.0f, 1400.0f, 0.1f});
  }
  app::App::Options o;
  o.list_devices = [](std::string_view) { return std::vector<std::string>{"Device"}; };
  app::App app(std::move(e), std::move(o));
  MainView view(app, {});
  view.resize(ui::WINDOW_WIDTH, ui::WINDOW_HEIGHT);
  view.show();
  tavlin_ui::test::run_for(500);
  // Wall time, and the interface thread's own processor time (what the
  // tick costs, without the time other processes held the processor).
  std::vector<double> ms, cpu_ms;
  auto thread_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  };
  uint64_t moved = 0, last = app.thumbnail_generation;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_ms();
    app.update(app::msg::Tick{});
    view.sync(app);
    cpu_ms.push_back(thread_ms() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (app.thumbnail_generation != last) ++moved, last = app.thumbnail_generation;
    tavlin_ui::test::run_for(app::TICK_MS);  // paints what changed
  }
  std::vector<double> first(ms.begin(), ms.begin() + std::min<size_t>(ms.size(), 3));
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2], p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  const auto over = std::count_if(ms.begin(), ms.end(), [](double v) { return v > 6.6; });
  std::printf(
      "refresh+sync, 8 live slots: %zu ticks (%llu with new thumbnails), median %.2f ms, p99 %.2f ms, "
      "slowest %.2f ms, %ld over 6.6 ms; first ticks %.2f %.2f %.2f ms\n",
      ms.size(), static_cast<unsigned long long>(moved), median, p99, ms.back(), long(over),
      first.size() > 0 ? first[0] : 0.0, first.size() > 1 ? first[1] : 0.0,
      first.size() > 2 ? first[2] : 0.0);
  std::sort(cpu_ms.begin(), cpu_ms.end());
  std::printf("processor time of the same ticks: median %.2f ms, p99 %.2f ms, slowest %.2f ms\n",
              cpu_ms[cpu_ms.size() / 2], cpu_ms[std::min(cpu_ms.size() - 1, cpu_ms.size() * 99 / 100)],
              cpu_ms.back());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tavlin::log::init();
  (void)tavlin_media::init_gstreamer(&argc, &argv);
  QApplication& qapp = tavlin_ui::test::gui_app();
  (void)qapp;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--check") return check(args[1], args[2]);
  if (args.size() == 2 && args[0] == "--tick") return tick(std::stoi(args[1]));
  std::fprintf(stderr, "usage: call_main_shot --check LANGUAGE OUT.png | --tick SECONDS\n");
  return 2;
}
