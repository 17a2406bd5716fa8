# The loopback platform server: a library for tests and the program
# zavo-platform-server for the run command. Included (once) by the folders
# that use it.
include_guard(GLOBAL)
add_library(zavo_platform_peer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PlatformServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestPki.cpp)
target_include_directories(zavo_platform_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zavo_platform_peer PUBLIC Boost::system OpenSSL::SSL OpenSSL::Crypto
  Threads::Threads)
add_executable(zavo-platform-server ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(zavo-platform-server PRIVATE zavo_platform_peer)
set_target_properties(zavo-platform-server PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
