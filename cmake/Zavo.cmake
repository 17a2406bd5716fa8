# Helpers that give every deliverable the same shape.

# A shared library of the system, built into the program folder as NAME.so.
function(zavo_shared_library name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
endfunction()

# A plug-in: a module loaded with dlopen, built into the program folder as NAME.so.
function(zavo_plugin name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
endfunction()

# A library of our own platform stand-ins, shared so that process-wide state
# (window table, clock, last error) exists once however many modules link it.
function(zavo_platform_library name)
  add_library(${name} SHARED ${ARGN})
endfunction()

# A GoogleTest executable registered with CTest. Test binaries live outside
# the program folder so they never ship. OWN_MAIN: the test brings its main()
# (which calls zavo_test::SetUpProcessFolders first).
# DISPLAY: the test starts its own X server and may show windows.
function(zavo_test name)
  cmake_parse_arguments(ZT "OWN_MAIN;DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ZT_SOURCES})
  # Helpers shared by the tests (tests/support): own user and runtime folders,
  # bounded waits, temporary files; the shared main unless the test has one.
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} zavo_test_support GTest::gtest GTest::gmock Threads::Threads)
  if(NOT ZT_OWN_MAIN)
    target_link_libraries(${name} PRIVATE zavo_test_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    ZAVO_BIN_DIR="${ZAVO_BIN_DIR}"
    ZAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZAVO_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests/bin")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ZT_TIMEOUT)
    set(ZT_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ZT_TIMEOUT})
  # Tests run headless even on a desktop; the display tests opt out.
  if(NOT ZT_DISPLAY)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "ZAVO_HEADLESS=set:1")
  endif()
  if(ZT_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ZT_LABELS}")
  endif()
endfunction()

# The interfaces and records shared by the deliverables (include/).
add_library(zavo_headers INTERFACE)
target_include_directories(zavo_headers INTERFACE ${CMAKE_SOURCE_DIR}/include)
