# The built-in copy of the release feed (":/release.feed.xz.signed") and the
# root certificate that feeds are verified against (":/feed-ca.crt").
#
# By default the build makes a development root and signing key with the local
# publisher in the build folder (never in git), signs the demo feed with them
# and embeds that root. A release build names the publisher's certificate and a
# pre-signed feed instead.
set(AMBREL_FEED_CA_CERT "" CACHE FILEPATH "PEM root certificate to embed instead of the development root")
set(AMBREL_RELEASE_FEED "" CACHE FILEPATH "Pre-signed release feed to embed instead of the signed demo feed")
set(AMBREL_DEMO_BASE_URL "http://127.0.0.1:8080" CACHE STRING "Base URL of the packages named by the demo feed")

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(AMBREL_FEED_OUT ${PROJECT_BINARY_DIR}/builtin-feed)
set(AMBREL_FEED_KEYS ${PROJECT_BINARY_DIR}/feed-keys)
set(AMBREL_PUBLISHER ${PROJECT_SOURCE_DIR}/tools/publisher/publisher.py)

if(AMBREL_FEED_CA_CERT OR AMBREL_RELEASE_FEED)
  if(NOT AMBREL_FEED_CA_CERT OR NOT AMBREL_RELEASE_FEED)
    message(FATAL_ERROR "AMBREL_FEED_CA_CERT and AMBREL_RELEASE_FEED are given together")
  endif()
  add_custom_command(
    OUTPUT ${AMBREL_FEED_OUT}/release.feed.xz.signed ${AMBREL_FEED_OUT}/feed-ca.crt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${AMBREL_FEED_OUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${AMBREL_RELEASE_FEED} ${AMBREL_FEED_OUT}/release.feed.xz.signed
    COMMAND ${CMAKE_COMMAND} -E copy ${AMBREL_FEED_CA_CERT} ${AMBREL_FEED_OUT}/feed-ca.crt
    DEPENDS ${AMBREL_RELEASE_FEED} ${AMBREL_FEED_CA_CERT}
    COMMENT "Taking the given release feed and root certificate")
else()
  add_custom_command(
    OUTPUT ${AMBREL_FEED_OUT}/release.feed.xz.signed ${AMBREL_FEED_OUT}/feed-ca.crt
    COMMAND ${Python3_EXECUTABLE} ${AMBREL_PUBLISHER} build-builtin
            --keys ${AMBREL_FEED_KEYS} --out-dir ${AMBREL_FEED_OUT} --base-url ${AMBREL_DEMO_BASE_URL}
    DEPENDS ${AMBREL_PUBLISHER}
    COMMENT "Signing the demo release feed with the development key")
endif()

file(WRITE ${AMBREL_FEED_OUT}/builtin_feed.qrc.in
  "<RCC>\n  <qresource prefix=\"/\">\n"
  "    <file alias=\"release.feed.xz.signed\">release.feed.xz.signed</file>\n"
  "    <file alias=\"feed-ca.crt\">feed-ca.crt</file>\n"
  "  </qresource>\n</RCC>\n")
configure_file(${AMBREL_FEED_OUT}/builtin_feed.qrc.in ${AMBREL_FEED_OUT}/builtin_feed.qrc COPYONLY)

add_custom_command(
  OUTPUT ${AMBREL_FEED_OUT}/qrc_builtin_feed.cpp
  COMMAND Qt5::rcc --name builtin_feed --output ${AMBREL_FEED_OUT}/qrc_builtin_feed.cpp ${AMBREL_FEED_OUT}/builtin_feed.qrc
  DEPENDS ${AMBREL_FEED_OUT}/builtin_feed.qrc ${AMBREL_FEED_OUT}/release.feed.xz.signed ${AMBREL_FEED_OUT}/feed-ca.crt
  WORKING_DIRECTORY ${AMBREL_FEED_OUT})

# An object library, so the resource registers itself in every program that
# links it without an explicit init call.
add_library(ambrel-builtin-feed OBJECT ${AMBREL_FEED_OUT}/qrc_builtin_feed.cpp)
set_target_properties(ambrel-builtin-feed PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
target_link_libraries(ambrel-builtin-feed PRIVATE Qt5::Core)
target_compile_options(ambrel-builtin-feed PRIVATE ${AMBREL_WARNINGS})
