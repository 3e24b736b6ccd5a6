#pragma once
// Native file dialogs, asked for in this order: the desktop portal
// (org.freedesktop.portal.FileChooser over the session bus), else zenity,
// else kdialog. Blocking: the runner calls pick_files on a background
// thread (Task::pick_files) and posts the answer as a message.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavlin_ui/task.hpp"

namespace tavlin_ui {

// The chosen paths; empty when the user cancelled or no dialog could be
// shown (the failure is logged).
std::vector<std::filesystem::path> pick_files(const FileRequest& request);

// The backends one by one. Nothing when the backend is not there (no
// portal on the bus, program not on PATH); an empty list when the user
// cancelled.
std::optional<std::vector<std::filesystem::path>> pick_with_portal(const FileRequest& request);
std::optional<std::vector<std::filesystem::path>> pick_with_zenity(const FileRequest& request);
std::optional<std::vector<std::filesystem::path>> pick_with_kdialog(const FileRequest& request);

// The command-line arguments of the two programs.
std::vector<std::string> zenity_arguments(const FileRequest& request);
std::vector<std::string> kdialog_arguments(const FileRequest& request);

// "*.mp4 *.mov" for a filter's extensions.
std::string glob_patterns(const FileFilter& filter);

}  // namespace tavlin_ui
