# The browser layer's end-to-end tests: a test page served through the page
# scheme, test handlers, and a test program with its own main (it needs a
# QApplication and the layer's process entry before it).
if(TARGET ambrel-cef)
  set(kit ${CMAKE_CURRENT_LIST_DIR}/kit)
  add_library(ambrel-cef-testkit STATIC
    ${kit}/TestBrowser.cpp ${kit}/TestBrowser.h ${kit}/TestRenderer.cpp ${kit}/TestRenderer.h
    ${kit}/TestResourceHandler.cpp ${kit}/TestResourceHandler.h ${kit}/ProcessTree.cpp ${kit}/ProcessTree.h
    ${kit}/page/page.qrc)
  target_include_directories(ambrel-cef-testkit PUBLIC ${kit} ${CMAKE_CURRENT_LIST_DIR}/../support)
  target_compile_options(ambrel-cef-testkit PRIVATE ${AMBREL_WARNINGS})
  target_compile_definitions(ambrel-cef-testkit PUBLIC
    AMBREL_HELPER_PATH="$<TARGET_FILE:halvorn-ambrel-helper>")
  target_link_libraries(ambrel-cef-testkit PUBLIC ambrel-cef ambrel-core Qt5::Widgets Qt5::Test)
  target_sources(ambrel-cef-testkit INTERFACE $<TARGET_OBJECTS:ambrel-build-facts>)
  add_dependencies(ambrel-cef-testkit halvorn-ambrel-helper)

  add_executable(test-cef ${CMAKE_CURRENT_LIST_DIR}/BrowserLayerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/BrowserLayerMain.cpp)
  target_compile_options(test-cef PRIVATE ${AMBREL_WARNINGS})
  target_link_libraries(test-cef PRIVATE ambrel-cef-testkit ambrel-test-support Qt5::Quick GTest::gtest)
  add_test(NAME test-cef COMMAND test-cef)
  # The same tests without an X server: the offscreen platform needs the
  # software scene graph.
  add_test(NAME test-cef-offscreen COMMAND test-cef)
  set_tests_properties(test-cef PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
  set_tests_properties(test-cef-offscreen PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
endif()
