/*
 * Declares plain value types with defaulted equality and joins those in msg into one variant,
 * Message, which App::update() takes by value. Smaller records travel inside messages: KeyEvent in
 * Key, AddChoice in AddCamera, ListChoice in PickList and ListAction in CopyMove. Moments, cameras
 * and lists are named by id, never by pointer, so a message can outlive the thing it names. Where
 * a file dialog is involved, one message asks for it and a second brings back an optional path.
 */
#pragma once
// Everything the operator does in Vovevi's window, one message each, and
// the small records the pickers carry. update() (app.hpp) handles them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavlin_replay/playlist/cursor.hpp"
#include "tavlin_replay/settings/replay_settings.hpp"
#include "tavlin_ui/language_menu.hpp"

namespace tavlin_3::app {

namespace fs = std::filesystem;

// One key press as the shortcuts see it: a named key ("Enter", "Space",
// "ArrowLeft", ...) or the text of a character key, with Shift and the
// auto-repeat flag. Releases never reach the shortcuts.
struct KeyEvent {
  // Nothing in the type stops named and character from both being filled; whoever builds the event
  // keeps to one of them.
  std::string named;
  std::string character;
  bool shift = false;
  // Lets a shortcut tell a held key from a fresh press.
  bool repeat = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// What the add-camera dialog asks for.
namespace add_choice {
struct Camera {
  std::string device;
  friend bool operator==(const Camera&, const Camera&) = default;
};
// Empty, because the type itself is the choice.
struct TestPattern {
  friend bool operator==(const TestPattern&, const TestPattern&) = default;
};
struct Screen {
  friend bool operator==(const Screen&, const Screen&) = default;
};
// Carries no path: this asks for the picker, and the path follows in FilePicked, a second
// AddCamera message.
struct VideoFile {
  friend bool operator==(const VideoFile&, const VideoFile&) = default;
};
// The answer of the video-file picker (nothing when cancelled).
struct FilePicked {
  std::optional<fs::path> path;
  friend bool operator==(const FilePicked&, const FilePicked&) = default;
};
}  // namespace add_choice
using AddChoice = std::variant<add_choice::Camera, add_choice::TestPattern, add_choice::Screen,
                               add_choice::VideoFile, add_choice::FilePicked>;

// One entry of the list picker.
struct ListChoice {
  // The id decides which list is meant; the label is only for show. Equality covers both, so the
  // same id under another label compares unequal.
  std::string label;
  uint64_t id = 0;
  friend bool operator==(const ListChoice&, const ListChoice&) = default;
};

// One entry of a moment's copy-or-move picker.
struct ListAction {
  std::string label;
  uint64_t list = 0;
  // False means move. Each target list is offered both ways, so with three lists the two inactive
  // ones give four entries.
  bool copy = false;
  friend bool operator==(const ListAction&, const ListAction&) = default;
};

namespace msg {
// Messages without data still need a type each, since the variant tells them apart by type.
// Equality is declared on every one because a variant can be compared only if all its alternatives
// can. The macro leaves the closing semicolon to its user.
#define TAVLIN_REPLAY_EMPTY(Name)                               \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  }
TAVLIN_REPLAY_EMPTY(Tick);
struct Language {
  tavlin_ui::LanguageMessage message;
  friend bool operator==(const Language&, const Language&) = default;
};
struct Key {
  KeyEvent event;
  friend bool operator==(const Key&, const Key&) = default;
};
TAVLIN_REPLAY_EMPTY(OpenAddCamera);
struct AddCamera {
  AddChoice choice;
  friend bool operator==(const AddCamera&, const AddCamera&) = default;
};
struct AddUrl {
  std::string text;
  friend bool operator==(const AddUrl&, const AddUrl&) = default;
};
struct AddMic {
  std::string text;
  friend bool operator==(const AddMic&, const AddMic&) = default;
};
// Brings no address: the text typed so far is kept in AddCameraDialog::url, so it has to be there
// before this arrives.
TAVLIN_REPLAY_EMPTY(AddStream);
struct RemoveCamera {
  uint64_t id = 0;
  friend bool operator==(const RemoveCamera&, const RemoveCamera&) = default;
};
// The engine's select_camera() also wants a channel, which this message leaves to state such as
// App::channel.
struct SelectCamera {
  uint64_t id = 0;
  friend bool operator==(const SelectCamera&, const SelectCamera&) = default;
};
// 0 is channel A; the engine's channel_index() maps any other value to B.
struct SelectChannel {
  size_t channel = 0;
  friend bool operator==(const SelectChannel&, const SelectChannel&) = default;
};
TAVLIN_REPLAY_EMPTY(ToggleSyncB);
TAVLIN_REPLAY_EMPTY(ToggleQuad);
TAVLIN_REPLAY_EMPTY(ToggleListen);
TAVLIN_REPLAY_EMPTY(SaveStill);
struct StillPicked {
  std::optional<fs::path> path;
  friend bool operator==(const StillPicked&, const StillPicked&) = default;
};
TAVLIN_REPLAY_EMPTY(TogglePlay);
TAVLIN_REPLAY_EMPTY(GoLive);
// Measured in seconds where Step counts frames: at 30 fps one second is 30 frames.
struct Jump {
  float seconds = 0;
  friend bool operator==(const Jump&, const Jump&) = default;
};
struct Step {
  int64_t frames = 0;
  friend bool operator==(const Step&, const Step&) = default;
};
// A wheel turn over a monitor: up (positive) steps back one frame.
struct Wheel {
  float delta = 0;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct Shuttle {
  int32_t step = 0;
  friend bool operator==(const Shuttle&, const Shuttle&) = default;
};
// An absolute speed in recorded frames per tick, negative for backwards: 0.5 spends two ticks on
// each frame. NudgeSpeed carries a change to the current speed instead.
struct Speed {
  float speed = 0;
  friend bool operator==(const Speed&, const Speed&) = default;
};
struct NudgeSpeed {
  float change = 0;
  friend bool operator==(const NudgeSpeed&, const NudgeSpeed&) = default;
};
TAVLIN_REPLAY_EMPTY(Pause);
TAVLIN_REPLAY_EMPTY(ToggleSmooth);
TAVLIN_REPLAY_EMPTY(ToggleRamp);
// Comes from scrub_fraction(), clamped to 0..1: a pointer at 300 on a strip starting at 100 and
// 800 wide gives 0.25.
struct Scrub {
  float fraction = 0;
  friend bool operator==(const Scrub&, const Scrub&) = default;
};
// Neither mark carries a position. The engine calls take only the channel, so the place is settled
// when the call runs.
TAVLIN_REPLAY_EMPTY(MarkIn);
TAVLIN_REPLAY_EMPTY(MarkOut);
TAVLIN_REPLAY_EMPTY(ClearMarks);
TAVLIN_REPLAY_EMPTY(SaveEvent);
// A length counted back from the channel's end tick, not a position: 10 seconds at 30 fps is 300
// frames.
struct SaveLast {
  uint32_t seconds = 0;
  friend bool operator==(const SaveLast&, const SaveLast&) = default;
};
struct PickList {
  ListChoice choice;
  friend bool operator==(const PickList&, const PickList&) = default;
};
TAVLIN_REPLAY_EMPTY(AddList);
TAVLIN_REPLAY_EMPTY(RemoveList);
// No list id, unlike RenameEvent: the engine's rename_list() needs one, so the handler has to
// supply it.
struct RenameList {
  std::string text;
  friend bool operator==(const RenameList&, const RenameList&) = default;
};
struct Query {
  std::string text;
  friend bool operator==(const Query&, const Query&) = default;
};
// 0, the starting value, shuts out no rating, as ratings are unsigned.
struct MinRating {
  uint8_t stars = 0;
  friend bool operator==(const MinRating&, const MinRating&) = default;
};
struct PlayEvent {
  uint64_t id = 0;
  friend bool operator==(const PlayEvent&, const PlayEvent&) = default;
};
struct PlayAllAngles {
  uint64_t id = 0;
  friend bool operator==(const PlayAllAngles&, const PlayAllAngles&) = default;
};
struct DeleteEvent {
  uint64_t id = 0;
  friend bool operator==(const DeleteEvent&, const DeleteEvent&) = default;
};
struct RenameEvent {
  uint64_t id = 0;
  std::string text;
  friend bool operator==(const RenameEvent&, const RenameEvent&) = default;
};
// The text as typed, not split into tags; the engine's set_tags() takes it whole.
struct SetTags {
  uint64_t id = 0;
  std::string text;
  friend bool operator==(const SetTags&, const SetTags&) = default;
};
// stars is the resulting rating, already worked out by star_press(), not the number of the star
// that was pressed.
struct SetRating {
  uint64_t id = 0;
  uint8_t stars = 0;
  friend bool operator==(const SetRating&, const SetRating&) = default;
};
// id is the moment and camera the angle. Both are plain 64-bit numbers, so the compiler will not
// notice them swapped.
struct SetEventCamera {
  uint64_t id = 0;
  uint64_t camera = 0;
  friend bool operator==(const SetEventCamera&, const SetEventCamera&) = default;
};
struct ShiftEvent {
  uint64_t id = 0;
  int64_t delta = 0;
  friend bool operator==(const ShiftEvent&, const ShiftEvent&) = default;
};
// ListAction knows only the target list and the mode, so the moment's id is added here.
struct CopyMove {
  ListAction action;
  uint64_t id = 0;
  friend bool operator==(const CopyMove&, const CopyMove&) = default;
};
// States the wanted result rather than a toggle, so handling it twice leaves the same selection.
struct SelectEvent {
  uint64_t id = 0;
  bool on = false;
  friend bool operator==(const SelectEvent&, const SelectEvent&) = default;
};
struct DragStart {
  uint64_t id = 0;
  friend bool operator==(const DragStart&, const DragStart&) = default;
};
// id is the moment dropped onto. The one being dragged is not repeated here and must be remembered
// from DragStart, in App::dragging.
struct DropOn {
  uint64_t id = 0;
  friend bool operator==(const DropOn&, const DropOn&) = default;
};
TAVLIN_REPLAY_EMPTY(DragEnd);
struct ExportEvent {
  uint64_t id = 0;
  friend bool operator==(const ExportEvent&, const ExportEvent&) = default;
};
// Repeats the moment's id because the answer comes later, when the request is no longer at hand.
struct ExportEventTo {
  uint64_t id = 0;
  std::optional<fs::path> path;
  friend bool operator==(const ExportEventTo&, const ExportEventTo&) = default;
};
struct SetTransition {
  playlist::Transition transition = playlist::Transition::Cut;
  friend bool operator==(const SetTransition&, const SetTransition&) = default;
};
TAVLIN_REPLAY_EMPTY(PlaySelected);
TAVLIN_REPLAY_EMPTY(PlayList);
TAVLIN_REPLAY_EMPTY(ExportReel);
struct ExportReelTo {
  // The moments are fixed when the request is made, so a selection changed while the dialog is
  // open does not alter the reel.
  std::vector<uint64_t> ids;
  std::optional<fs::path> path;
  friend bool operator==(const ExportReelTo&, const ExportReelTo&) = default;
};
struct OutputUrl {
  std::string text;
  size_t channel = 0;
  friend bool operator==(const OutputUrl&, const OutputUrl&) = default;
};
// Says neither start nor stop; App::outputs holds an id for a channel that has an output. That
// array has two entries, so channel must be 0 or 1.
struct ToggleOutput {
  size_t channel = 0;
  friend bool operator==(const ToggleOutput&, const ToggleOutput&) = default;
};
struct CopyText {
  std::string text;
  friend bool operator==(const CopyText&, const CopyText&) = default;
};
TAVLIN_REPLAY_EMPTY(OpenSettings);
// Carries the complete settings, not one changed field, so a sender starts from the current draft.
struct SettingsDraft {
  settings::ReplaySettings settings;
  friend bool operator==(const SettingsDraft&, const SettingsDraft&) = default;
};
// Separate from SettingsDraft because SettingsDialog keeps two_channels beside the draft, not
// inside it.
struct SettingsTwoChannels {
  bool on = false;
  friend bool operator==(const SettingsTwoChannels&, const SettingsTwoChannels&) = default;
};
TAVLIN_REPLAY_EMPTY(PickCacheDir);
struct CacheDirPicked {
  std::optional<fs::path> path;
  friend bool operator==(const CacheDirPicked&, const CacheDirPicked&) = default;
};
// Has no payload: the values come from the open dialog's draft. The running engine holds its own
// settings as const.
TAVLIN_REPLAY_EMPTY(ApplySettings);
TAVLIN_REPLAY_EMPTY(CloseDialog);
#undef TAVLIN_REPLAY_EMPTY
}  // namespace msg

// In the order the operator's controls are listed: timers and keys,
// cameras, transport, moments and lists, playlists and export, outputs,
// settings.
using Message = std::variant<
    msg::Tick, msg::Language, msg::Key, msg::OpenAddCamera, msg::AddCamera, msg::AddUrl, msg::AddMic,
    msg::AddStream, msg::RemoveCamera, msg::SelectCamera, msg::SelectChannel, msg::ToggleSyncB,
    msg::ToggleQuad, msg::ToggleListen, msg::SaveStill, msg::StillPicked, msg::TogglePlay, msg::GoLive,
    msg::Jump, msg::Step, msg::Wheel, msg::Shuttle, msg::Speed, msg::NudgeSpeed, msg::Pause,
    msg::ToggleSmooth, msg::ToggleRamp, msg::Scrub, msg::MarkIn, msg::MarkOut, msg::ClearMarks,
    msg::SaveEvent, msg::SaveLast, msg::PickList, msg::AddList, msg::RemoveList, msg::RenameList, msg::Query,
    msg::MinRating, msg::PlayEvent, msg::PlayAllAngles, msg::DeleteEvent, msg::RenameEvent, msg::SetTags,
    msg::SetRating, msg::SetEventCamera, msg::ShiftEvent, msg::CopyMove, msg::SelectEvent, msg::DragStart,
    msg::DropOn, msg::DragEnd, msg::ExportEvent, msg::ExportEventTo, msg::SetTransition, msg::PlaySelected,
    msg::PlayList, msg::ExportReel, msg::ExportReelTo, msg::OutputUrl, msg::ToggleOutput, msg::CopyText,
    msg::OpenSettings, msg::SettingsDraft, msg::SettingsTwoChannels, msg::PickCacheDir, msg::CacheDirPicked,
    msg::ApplySettings, msg::CloseDialog>;

}  // namespace tavlin_3::app
