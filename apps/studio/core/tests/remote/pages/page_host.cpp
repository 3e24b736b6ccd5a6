// The remote-control server with a still engine, for the page tests: prints
// "port N" once it listens, then answers commands read from stdin:
//   actions  -> one line per queued action: "KIND N INPUT"
//   strokes  -> "strokes N" and one "stroke R G B A POINTS" line per stroke
//   quit
//   page_host LIVELAN_DIR
#include <cstdio>
#include <iostream>
#include <string>

#include "tavlin_studio/remote/remote.hpp"

using namespace tavlin_1;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  engine::EngineOptions options;
  options.run_mixer = false;
  engine::Engine eng({640, 360, 30}, options);
  {
    auto& m = eng.shared()->monitors;
    std::lock_guard lock(m.mutex);
    m.data.program = tavlin_media::share(tavlin_media::Frame::solid(640, 360, {20, 20, 160, 255}));
    m.data.thumbnails[1] = tavlin_media::share(tavlin_media::Frame::solid(224, 126, {200, 200, 200, 255}));
    m.data.thumbnails[2] = tavlin_media::share(tavlin_media::Frame::solid(224, 126, {0, 160, 0, 255}));
  }
  remote::Remote r;
  r.engine = eng.shared();
  r.add_stroke = [&eng](engine::Stroke s) { return eng.add_stroke(std::move(s)); };
  r.clear_drawing = [&eng] { eng.clear_drawing(); };
  r.livelan_dir = argv[1];
  auto ctx = remote::RemoteCtx::start({true, 0, "s3cret"}, std::move(r));
  if (ctx->bound_port() == 0) return 1;
  remote::StateSnapshot s;
  s.inputs = {{1, true, "Test pattern"}, {2, false, "<b>Colour</b>"}};
  s.program = 1;
  s.preview = 2;
  s.overlays[1] = 2;
  s.stingers = std::vector<bool>(8, false);
  s.stingers[2] = true;
  ctx->state->set(remote::state_text(s));
  std::printf("port %u\n", ctx->bound_port());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "actions") {
      for (const auto& a : ctx->actions->drain())
        std::printf("%s %llu %llu\n", std::string(engine::actions::action_name(a.kind)).c_str(),
                    (unsigned long long)a.n, (unsigned long long)a.input);
      std::printf("end\n");
    } else if (line == "strokes") {
      std::lock_guard lock(eng.shared()->drawing.mutex);
      for (const auto& st : eng.shared()->drawing.data.strokes)
        std::printf("stroke %d %d %d %d %zu\n", st.color[0], st.color[1], st.color[2], st.color[3],
                    st.points.size());
      std::printf("end\n");
    } else if (line == "quit") {
      break;
    }
    std::fflush(stdout);
  }
  return 0;
}
