# The renderer application and its handler against recording doubles.
if(TARGET ambrel-browser-host-testkit)
  add_executable(test-cef-common-render ${CMAKE_CURRENT_LIST_DIR}/HandlerRendererProcessTest.cpp)
  target_compile_options(test-cef-common-render PRIVATE ${AMBREL_WARNINGS}
    -include ${CMAKE_CURRENT_SOURCE_DIR}/support/QtPrinters.h)
  target_link_libraries(test-cef-common-render PRIVATE ambrel-browser-host-testkit ambrel-test-support)
  add_test(NAME test-cef-common-render COMMAND test-cef-common-render)
  set_tests_properties(test-cef-common-render PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endif()
