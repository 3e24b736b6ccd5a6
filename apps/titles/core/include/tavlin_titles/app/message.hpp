/*
 * Carries requests, edits and results to App::update() as plain values. Work that must not hold up
 * the interface thread takes two messages: one handler returns a Task, and the Task's value comes
 * back as a second message, as a data load does with DataLoaded. The state may have changed
 * between the two, so some results carry what ties them to their request, such as a field name or
 * a generation. A new message needs its struct, an entry in the variant and an App::on overload.
 */
#pragma once
// Titles' messages: one struct per thing the window, a timer or a finished
// background job can tell the state, and the Message variant that carries
// them. Every message has exactly one handler in App (a message without one
// does not compile).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tavlin_ui/language_menu.hpp>
#include <tavlin_ui/task.hpp>

#include "tavlin_titles/app/state.hpp"
#include "tavlin_titles/datasource/datasource.hpp"
#include "tavlin_titles/edit/edit.hpp"
#include "tavlin_titles/library/library.hpp"

namespace tavlin_5 {

namespace message {
using Path = std::optional<fs::path>;
struct Language {
  tavlin_ui::LanguageMessage m;
};
struct Key {
  KeyEvent key;
};
struct Tick {};
struct PresetChosen {
  size_t index = 0;
};
struct Open {};
struct Opened {
  // Unset when the dialog was cancelled: first_path() leaves it so for an empty pick and takes
  // only the first of several paths.
  Path path;
};
struct Save {};
struct SaveAs {};
struct SaveTo {
  Path path;
};
struct ExportPng {};
struct ExportPngTo {
  Path path;
};
struct ExportSequence {};
struct ExportSequenceTo {
  Path folder;
};
struct SequenceExported {
  // A default-constructed result holds the number 0, not a text, since a variant starts as its
  // first alternative.
  std::variant<uint64_t, std::string> result;
};
struct Rename {
  std::string name;
};
struct FontsLoaded {
  std::vector<std::string> names;
};
struct Select {
  // Unset means no layer; 0 cannot stand for that, being a valid index.
  std::optional<size_t> index;
};
struct AddText {};
struct AddShape {};
struct AddTicker {};
struct AddClock {};
struct AddImage {};
struct ImagePicked {
  Path path;
};
struct DeleteLayer {
  // A position, not an identity: once layers are moved or deleted, the same number can mean
  // another layer.
  size_t index = 0;
};
struct MoveLayerUp {
  size_t index = 0;
};
struct MoveLayerDown {
  size_t index = 0;
};
struct ToggleVisible {
  size_t index = 0;
};
struct CanvasDrag {
  size_t index = 0;
  tavlin_media::Box2 box;
  bool finished = false;
};
struct BoxText {
  size_t index = 0;
  std::string text;
  std::string axis;
};
struct Duplicate {};
struct Copy {};
struct Paste {};
struct PasteText {
  // Unset when no text could be read, as when App::clipboard_reader is not set; this differs from
  // an empty text.
  std::optional<std::string> text;
};
struct Align {
  AlignTo to{};
};
struct PropertyEdit {
  edit::Edit edit;
};
struct ColorHex {
  std::string text;
  edit::ColorTarget target{};
};
struct ReplaceImage {};
struct SetView {
  float x = 0, y = 0, zoom = 1;
};
struct ZoomBy {
  float factor = 1;
};
struct Fit {};
struct ToggleGrid {};
struct ToggleSnap {};
struct ToggleSafeArea {};
struct ShowLibrary {
  bool on = false;
};
struct SelectTab {
  // The default is LayerTab (0), while App itself starts on PlayOutTab, so senders should name the
  // tab.
  RightTab tab{};
};
struct PreviewIn {};
struct PreviewOut {};
struct ScanLibrary {};
struct LibraryScanned {
  std::vector<library::Entry> entries;
};
struct OpenLibraryEntry {
  fs::path path;
};
struct SaveToLibrary {};
struct PickLibraryFolder {};
struct LibraryFolderPicked {
  Path folder;
};
struct SetValue {
  std::string field;
  std::string text;
};
struct StepValue {
  std::string field;
  // By the rule of step_value(), 0 is a reset and not a no-op: "7" with -2 gives "5", "abc" with 3
  // gives "3", and a step of 0 gives "0".
  int64_t step = 0;
};
struct PickValueImage {
  std::string field;
};
struct ValueImagePicked {
  // Repeats the field of PickValueImage, because the answer comes later and has no other link to
  // the field it was asked for.
  std::string field;
  Path path;
};
struct ClockControl {
  std::string field;
  // Defaults to Start, the variant's first alternative.
  ClockAction action;
};
struct Take {};
struct CopyLiveLink {
  std::string text;
};
struct PickDataFile {};
struct DataFilePicked {
  Path path;
};
struct DataUrl {
  std::string text;
};
struct DataConnect {};
// generation: which source the load was for; results of an older source
// are dropped.
struct DataLoaded {
  std::variant<datasource::Table, std::string> result;
  bool keep_row = false;
  // A load begun at generation 3 still returns 3 after DataClear has moved App::data_generation to
  // 4, and the mismatch marks it as stale.
  uint64_t generation = 0;
};
struct DataRow {
  // Counts from 0 in Table::rows, which does not include the header.
  size_t index = 0;
};
struct DataStep {
  int64_t step = 0;
};
struct DataPoll {
  bool on = false;
};
struct DataPollSecs {
  // Kept as text, like App::data_poll_secs, so a half-typed or empty entry can be held.
  std::string text;
};
struct DataAutoNext {
  bool on = false;
};
struct DataAutoSecs {
  std::string text;
};
struct DataTick {};
struct DataClear {};
// The live link stopped serving after it had started.
struct ServerFailed {
  // Raised off the interface thread, so it must come in through Options::post and not touch the
  // state directly.
  std::string error;
};
}  // namespace message

using Message = std::variant<
    message::Language, message::Key, message::Tick, message::PresetChosen, message::Open, message::Opened,
    message::Save, message::SaveAs, message::SaveTo, message::ExportPng, message::ExportPngTo,
    message::ExportSequence, message::ExportSequenceTo, message::SequenceExported, message::Rename,
    message::FontsLoaded, message::Select, message::AddText, message::AddShape, message::AddTicker,
    message::AddClock, message::AddImage, message::ImagePicked, message::DeleteLayer, message::MoveLayerUp,
    message::MoveLayerDown, message::ToggleVisible, message::CanvasDrag, message::BoxText, message::Duplicate,
    message::Copy, message::Paste, message::PasteText, message::Align, message::PropertyEdit,
    message::ColorHex, message::ReplaceImage, message::SetView, message::ZoomBy, message::Fit,
    message::ToggleGrid, message::ToggleSnap, message::ToggleSafeArea, message::ShowLibrary,
    message::SelectTab, message::PreviewIn, message::PreviewOut, message::ScanLibrary,
    message::LibraryScanned, message::OpenLibraryEntry, message::SaveToLibrary, message::PickLibraryFolder,
    message::LibraryFolderPicked, message::SetValue, message::StepValue, message::PickValueImage,
    message::ValueImagePicked, message::ClockControl, message::Take, message::CopyLiveLink,
    message::PickDataFile, message::DataFilePicked, message::DataUrl, message::DataConnect,
    message::DataLoaded, message::DataRow, message::DataStep, message::DataPoll, message::DataPollSecs,
    message::DataAutoNext, message::DataAutoSecs, message::DataTick, message::DataClear,
    message::ServerFailed>;

using Task = tavlin_ui::Task<Message>;

}  // namespace tavlin_5
