# Every outside dependency, found once. Installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Boost REQUIRED COMPONENTS system thread date_time filesystem)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(GIFLIB REQUIRED IMPORTED_TARGET libgif)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(LIBRTMP REQUIRED IMPORTED_TARGET librtmp)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(OPENCV REQUIRED IMPORTED_TARGET opencv4)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
pkg_check_modules(QT5CORE REQUIRED IMPORTED_TARGET Qt5Core)

find_library(FAAC_LIBRARY faac REQUIRED)
find_path(FAAC_INCLUDE_DIR faac.h REQUIRED)
add_library(zavo_faac INTERFACE)
target_link_libraries(zavo_faac INTERFACE ${FAAC_LIBRARY})
target_include_directories(zavo_faac INTERFACE ${FAAC_INCLUDE_DIR})

find_package(benchmark QUIET)

# TinyXML as the code uses it: every file reaches it through
# zavo_xml::ParseFileBytes (xml/TinyXmlText.h), which keeps the parse inside
# the buffer.
add_library(zavo_tinyxml INTERFACE)
target_link_libraries(zavo_tinyxml INTERFACE PkgConfig::TINYXML)
target_include_directories(zavo_tinyxml INTERFACE ${CMAKE_SOURCE_DIR}/platform/xml/include)
