// Kinds whose inputs are not built yet. Each entry of the dispatch table
// already points here, so an input of these kinds starts, reports a clear
// error and can be stopped like any other.
#include "kind_builds.hpp"

namespace tavlin_media::input::builds {
namespace {

Result<void> not_available(const SourceKind& kind) {
  return tavlin::fail("{} inputs are not available yet in this version", kind.name());
}

}  // namespace

Result<void> image(const InputPtr&, const SourceKind& kind) { return not_available(kind); }
Result<void> color(const InputPtr&, const SourceKind& kind) { return not_available(kind); }
Result<void> title(const InputPtr&, const SourceKind& kind) { return not_available(kind); }
Result<void> data_title(const InputPtr&, const SourceKind& kind) { return not_available(kind); }
Result<void> template_file(const InputPtr&, const SourceKind& kind) { return not_available(kind); }
Result<void> template_live(const InputPtr&, const SourceKind& kind) { return not_available(kind); }
Result<void> playlist(const InputPtr&, const SourceKind& kind) { return not_available(kind); }
Result<void> presentation(const InputPtr&, const SourceKind& kind) { return not_available(kind); }
Result<void> browser(const InputPtr&, const SourceKind& kind) { return not_available(kind); }

}  // namespace tavlin_media::input::builds
