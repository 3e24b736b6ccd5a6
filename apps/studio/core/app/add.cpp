// The add-input dialog, the file pickers and the mix input.
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_media/devices.hpp"
#include "tavlin_media/template.hpp"
#include "tavlin_studio/app/studio.hpp"

namespace tavlin_1 {

namespace kinds = tavlin_media::input::kinds;
using tavlin_i18n::t;

InputId Zezuvu::add(tavlin_media::SourceKind kind) {
  auto cfg = engine::InputConfig::fresh(kind);
  cfg.name = kind.default_name();
  cfg.kind = std::move(kind);
  cfg.audio_follows_video = !(cfg.kind.get_if<kinds::Microphone>() || cfg.kind.get_if<kinds::SystemAudio>());
  const InputId id = engine->add_input(std::move(cfg));
  dialog.reset();
  return id;
}

Task Zezuvu::adding(Message& message, bool& handled) {
  handled = true;
  auto* add_dialog = dialog ? std::get_if<dialog::Add>(&*dialog) : nullptr;
  auto one = [](std::vector<fs::path> p) { return p.empty() ? std::nullopt : std::optional<fs::path>(p[0]); };
  auto from_address = [&](auto make) {
    if (!add_dialog) return;
    if (blank_address(add_dialog->url)) return;
    std::string url(tavlin::utf8::trim(add_dialog->url));
    add(make(std::move(url)));
  };
  auto picker = [](tavlin_ui::FileDialogKind k, std::string title, std::string filter, std::vector<std::string> ext,
                   std::function<Message(std::vector<fs::path>)> done) {
    return Task::pick_files({k, std::move(title), tavlin_ui::FileFilter{std::move(filter), std::move(ext)}, ""},
                            std::move(done));
  };
  using K = tavlin_ui::FileDialogKind;
  return std::visit(
      tavlin::overloaded{
          [&](msg::OpenAddInput&) {
            dialog::Add d;
            d.transparent = true;
            dialog = Dialog{std::move(d)};
            return Task{};
          },
          [&](msg::AddKindChosen& m) {
            if (!add_dialog) return Task{};
            switch (m.kind) {
              case AddKind::DataTitle: add_dialog->url = "http://127.0.0.1:8088/api/current"; break;
              case AddKind::TemplateLive: add_dialog->url = "http://127.0.0.1:8089/api/title/current"; break;
              case AddKind::Browser: add_dialog->url = "https://"; break;
              default: add_dialog->url.clear();
            }
            add_dialog->devices.clear();
            if (m.kind == AddKind::Camera) add_dialog->devices = tavlin_media::devices::list(tavlin_media::devices::kVideoSource);
            if (m.kind == AddKind::Microphone)
              add_dialog->devices = tavlin_media::devices::list(tavlin_media::devices::kAudioSource);
            add_dialog->kind = m.kind;
            return Task{};
          },
          [&](msg::AddDevice& m) {
            if (add_dialog && add_dialog->kind == AddKind::Camera)
              add(kinds::Camera{m.name, tavlin_media::devices::matching_microphone(m.name)});
            else
              add(kinds::Microphone{m.name});
            return Task{};
          },
          [&](msg::AddUrlChanged& m) {
            if (add_dialog) add_dialog->url = std::move(m.text);
            return Task{};
          },
          [&](msg::AddTransparent& m) {
            if (add_dialog) add_dialog->transparent = m.value;
            return Task{};
          },
          [&](msg::AddStream&) {
            from_address([](std::string u) { return kinds::Stream{std::move(u)}; });
            return Task{};
          },
          [&](msg::AddDataTitle&) {
            from_address([](std::string u) { return kinds::DataTitle{std::move(u), tavlin_media::title::TitleLayout::LowerThird}; });
            return Task{};
          },
          [&](msg::AddTemplateLive&) {
            from_address([](std::string u) { return kinds::TemplateLive{std::move(u)}; });
            return Task{};
          },
          [&](msg::AddBrowser&) {
            const bool transparent = add_dialog && add_dialog->transparent;
            from_address([transparent](std::string u) { return kinds::Browser{std::move(u), transparent}; });
            return Task{};
          },
          [&](msg::AddTitleChanged& m) {
            if (add_dialog) apply_title(add_dialog->title, m.field);
            return Task{};
          },
          [&](msg::AddTitle&) {
            if (add_dialog) add(kinds::Title{add_dialog->title});
            return Task{};
          },
          [&](msg::AddColor& m) {
            add(kinds::Color{m.rgba});
            return Task{};
          },
          [&](msg::AddTestPattern&) {
            add(kinds::TestPattern{});
            return Task{};
          },
          [&](msg::AddScreen&) {
            add(kinds::Screen{});
            return Task{};
          },
          [&](msg::AddSystemAudio&) {
            add(kinds::SystemAudio{});
            return Task{};
          },
          [&](msg::AddMix&) {
            auto cfg = engine::InputConfig::fresh(kinds::Color{{0, 0, 0, 255}});
            cfg.name = t("studio.input.mix");
            cfg.submix = engine::SubMix{};
            const InputId id = engine->add_input(std::move(cfg));
            refresh();
            return update(msg::Edit{id});
          },
          [&](msg::PickFile&) {
            return picker(K::OpenFile, t("studio.add.choose_file"), t("studio.add.media"),
                          {"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts", "mxf", "flv", "mp3", "wav", "flac", "ogg",
                           "m4a", "aac"},
                          [one](std::vector<fs::path> p) { return Message{msg::FilePicked{one(std::move(p)), false}}; });
          },
          [&](msg::PickImage&) {
            return picker(K::OpenFile, t("studio.add.choose_file"), t("studio.add.images"),
                          {"png", "jpg", "jpeg", "webp", "bmp", "gif"},
                          [one](std::vector<fs::path> p) { return Message{msg::FilePicked{one(std::move(p)), true}}; });
          },
          [&](msg::PickPlaylist&) {
            return picker(K::OpenFiles, "", t("studio.add.media"),
                          {"mp4", "mov", "mkv", "webm", "avi", "m4v", "png", "jpg", "jpeg", "webp", "bmp", "gif"},
                          [](std::vector<fs::path> p) { return Message{msg::PlaylistPicked{std::move(p)}}; });
          },
          [&](msg::PickPresentation&) {
            return picker(K::OpenFile, "", t("studio.input.presentation"), {"pptx", "ppt", "odp", "key", "pdf"},
                          [one](std::vector<fs::path> p) { return Message{msg::PresentationPicked{one(std::move(p))}}; });
          },
          [&](msg::PickTemplate&) {
            return picker(K::OpenFile, "", "Tavlin (Ruzirod)", {"tvtitle"},
                          [one](std::vector<fs::path> p) { return Message{msg::TemplatePicked{one(std::move(p))}}; });
          },
          [&](msg::FilePicked& m) {
            if (!m.path) return Task{};
            if (m.image)
              add(kinds::Image{*m.path});
            else
              add(kinds::File{*m.path, true});
            return Task{};
          },
          [&](msg::PlaylistPicked& m) {
            if (!m.paths.empty()) add(kinds::Playlist{std::move(m.paths), 8, true});
            return Task{};
          },
          [&](msg::PresentationPicked& m) {
            if (m.path) add(kinds::Presentation{*m.path});
            return Task{};
          },
          [&](msg::TemplatePicked& m) {
            if (!m.path) return Task{};
            auto loaded = tavlin_media::Template::load(*m.path);
            if (!loaded) {
              notify(loaded.error().to_string());
              return Task{};
            }
            auto values = loaded->default_values();
            add(kinds::Template{*m.path, std::map<std::string, std::string>(values.begin(), values.end())});
            return Task{};
          },
          [&](auto&) {
            handled = false;
            return Task{};
          },
      },
      message);
}

}  // namespace tavlin_1
