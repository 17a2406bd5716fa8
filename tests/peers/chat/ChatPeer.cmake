# The loopback chat server: a library for tests and the program
# zavo-chat-server for the run command. Included (once) by the folders that
# use it.
include_guard(GLOBAL)
add_library(zavo_chat_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/ChatPeerServer.cpp)
target_include_directories(zavo_chat_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zavo_chat_peer PUBLIC PkgConfig::JSONCPP ZLIB::ZLIB Boost::system Threads::Threads)
target_compile_definitions(zavo_chat_peer PRIVATE
  ZAVO_CHAT_FIXTURE_DIR="${CMAKE_CURRENT_LIST_DIR}/../../fixtures/chat")
add_executable(zavo-chat-server ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(zavo-chat-server PRIVATE zavo_chat_peer)
set_target_properties(zavo-chat-server PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
