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
  cmake_parse_arguments(ZT "OWN_MAIN;DISPLAY" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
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
  # With SHARDS, a large suite is that many ctest entries ${name}_0, ...,
  # each running its share of the cases in a process of its own (the test
  # framework's sharding): the time limit then holds for a share, however
  # the suite grows or the machine is loaded. ${name}_TESTS names them.
  set(tests ${name})
  if(ZT_SHARDS)
    set(tests)
    math(EXPR last "${ZT_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_${i} COMMAND ${name})
      set_tests_properties(${name}_${i} PROPERTIES ENVIRONMENT_MODIFICATION
        "GTEST_TOTAL_SHARDS=set:${ZT_SHARDS};GTEST_SHARD_INDEX=set:${i}")
      list(APPEND tests ${name}_${i})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(${name}_TESTS ${tests} PARENT_SCOPE)
  if(NOT ZT_TIMEOUT)
    set(ZT_TIMEOUT 300)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${ZT_TIMEOUT})
  # Tests run headless even on a desktop; the display tests opt out.
  if(NOT ZT_DISPLAY)
    foreach(test ${tests})
      set(mods "ZAVO_HEADLESS=set:1")
      get_test_property(${test} ENVIRONMENT_MODIFICATION shard)
      if(shard)
        list(APPEND mods ${shard})
      endif()
      set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION "${mods}")
    endforeach()
  endif()
  if(ZT_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${ZT_LABELS}")
  endif()
endfunction()

# The interfaces and records shared by the deliverables (include/).
add_library(zavo_headers INTERFACE)
target_include_directories(zavo_headers INTERFACE ${CMAKE_SOURCE_DIR}/include)
