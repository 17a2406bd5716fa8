# The whole platform on one machine: the library zavo_road_platform for the
# road test, the program zavo-road-platform and the token tool zavo-road-token
# for the run command, and the platform's own test. Included (once) by the
# folders that use it.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../platform/PlatformPeer.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../chat/ChatPeer.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../rtmp/RtmpPeer.cmake)
add_library(zavo_road_platform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RoadPlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RoadData.cpp)
target_include_directories(zavo_road_platform PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(zavo_road_platform PUBLIC zavo_platform_peer zavo_chat_peer zavo_rtmp_peers
  PkgConfig::JSONCPP OpenSSL::Crypto Threads::Threads)

add_executable(zavo-road-platform ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(zavo-road-platform PRIVATE zavo_road_platform)
target_compile_definitions(zavo-road-platform PRIVATE ZAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  ZAVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin" ZAVO_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests/bin")
set_target_properties(zavo-road-platform PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)

add_executable(zavo-road-token ${CMAKE_CURRENT_LIST_DIR}/store_token.cpp)
target_link_libraries(zavo-road-token PRIVATE zavo_road_platform zavo_mainframe_impl)
set_target_properties(zavo-road-token PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)

zavo_test(test_road_platform SOURCES ${CMAKE_CURRENT_LIST_DIR}/road_platform_test.cpp
  LIBS zavo_road_platform CURL::libcurl TIMEOUT 120)
