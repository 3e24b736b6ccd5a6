#pragma once
// The build step of each kind, as the dispatch table in input_start.cpp
// calls it. Each runs on the thread the table names and returns when the
// input is built (or, for the looping kinds, when it stops).
#include "tavlin_media/input.hpp"

namespace tavlin_media::input::builds {

using tavlin::Result;

// Pipelines (input_start.cpp).
Result<void> camera(const InputPtr& runtime, const SourceKind& kind);
Result<void> microphone(const InputPtr& runtime, const SourceKind& kind);
Result<void> file(const InputPtr& runtime, const SourceKind& kind);
Result<void> stream(const InputPtr& runtime, const SourceKind& kind);
Result<void> test_pattern(const InputPtr& runtime, const SourceKind& kind);
Result<void> screen(const InputPtr& runtime, const SourceKind& kind);
Result<void> system_audio(const InputPtr& runtime, const SourceKind& kind);

// Drawn, polled and looping kinds (picture_inputs.cpp, data_title.cpp,
// template_input.cpp, template_live.cpp, playlist.cpp, slides.cpp,
// browser.cpp).
Result<void> image(const InputPtr& runtime, const SourceKind& kind);
Result<void> color(const InputPtr& runtime, const SourceKind& kind);
Result<void> title(const InputPtr& runtime, const SourceKind& kind);
Result<void> data_title(const InputPtr& runtime, const SourceKind& kind);
Result<void> template_file(const InputPtr& runtime, const SourceKind& kind);
Result<void> template_live(const InputPtr& runtime, const SourceKind& kind);
Result<void> playlist(const InputPtr& runtime, const SourceKind& kind);
Result<void> presentation(const InputPtr& runtime, const SourceKind& kind);
Result<void> browser(const InputPtr& runtime, const SourceKind& kind);

}  // namespace tavlin_media::input::builds
