# Stops the configuration when hls.js (npm, pinned in package.json) is not
# in node_modules: the LAN player page cannot play without it. Included by
# core/CMakeLists.txt; run alone with -DSTUDIO_HLS_DIR=... -P for its test.
if(NOT EXISTS "${STUDIO_HLS_DIR}/hls.min.js")
  message(FATAL_ERROR "${STUDIO_HLS_DIR}/hls.min.js is missing: the LAN player needs it.\n"
                      "Run `npm ci` (or scripts/install-deps, which runs it) in the source folder, "
                      "then configure again.")
endif()
