# Helpers for the real media peers: nginx-rtmp, a private PulseAudio with a
# sine microphone, and ffmpeg/ffprobe run with a time limit. A library for the
# test folders that publish or play RTMP; included (once) by each of them.
include_guard(GLOBAL)
add_library(zavo_rtmp_peers STATIC ${CMAKE_CURRENT_LIST_DIR}/Peers.cpp ${CMAKE_CURRENT_LIST_DIR}/ThrottleProxy.cpp)
target_include_directories(zavo_rtmp_peers PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(zavo_rtmp_peers PUBLIC Threads::Threads)
# The start scripts live beside this file in the source tree.
target_compile_definitions(zavo_rtmp_peers PRIVATE ZAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
