# Instrumented builds, each in its own build folder (the normal build is
# never instrumented):
#   ZAVO_SANITIZE=address,undefined  the sanitizer pass (scripts/sanitize-tests)
#   ZAVO_SANITIZE=thread             the race pass (scripts/tsan-tests)
#   ZAVO_FUZZ=ON                     libFuzzer targets, clang only (tests/fuzz)
set(ZAVO_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=...), e.g. address,undefined")
option(ZAVO_FUZZ "Build tests/fuzz as libFuzzer programs (clang)" OFF)

if(ZAVO_SANITIZE)
  # Frame pointers for readable reports; undefined behaviour is fatal, so a
  # test that hits it fails instead of printing a line nobody reads.
  add_compile_options(-fsanitize=${ZAVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZAVO_SANITIZE})
  # The vptr check only: uninstrumented libraries (WebKit's JavaScript core)
  # call the standard library's template code (shared_ptr's reference count)
  # that our instrumented libraries export, and the check cannot know the
  # dynamic types those libraries made, so it ends a sound process. It is off
  # for all our code, not per target: the templates are instantiated in every
  # library, and the dynamic linker may bind the outside caller to any of them.
  # Every other undefined-behaviour check stays on and fatal.
  if(ZAVO_SANITIZE MATCHES "undefined|vptr")
    add_compile_options(-fno-sanitize=vptr)
  endif()
  # Boost.Asio's handler fences are invisible to the race checker, and GCC
  # says so for each; the handlers are ordered by the scheduler's mutex,
  # which it does see.
  if(ZAVO_SANITIZE MATCHES "thread")
    add_compile_options(-Wno-tsan)
  endif()
endif()

if(ZAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZAVO_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage feedback everywhere; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# AddressSanitizer for the targets that check lifetimes even in an
# uninstrumented build (they link this; an instrumented build has it anyway).
# The thread sanitizer excludes the address sanitizer in one process, so a
# race build leaves it out: those targets then run for their races.
add_library(zavo_asan INTERFACE)
if(NOT ZAVO_SANITIZE MATCHES "thread")
  target_compile_options(zavo_asan INTERFACE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(zavo_asan INTERFACE -fsanitize=address)
  # The run-time's defaults for those programs (the instrumented builds set
  # them through tests/sanitizers/env).
  target_sources(zavo_asan INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_SOURCE_DIR}/tests/sanitizers/asan_options.cpp>)
endif()
