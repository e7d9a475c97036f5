# The browser host's handlers: unit tests against recording doubles of the
# browser, the router and the callbacks, and the same handlers against the
# real engine with a test page of the page protocol.
if(TARGET ambrel-shell)
  set(host_dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(ambrel-browser-host-testkit STATIC ${host_dir}/kit/BrowserDoubles.cpp ${host_dir}/kit/BrowserDoubles.h)
  target_include_directories(ambrel-browser-host-testkit PUBLIC ${host_dir}/kit ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_compile_options(ambrel-browser-host-testkit PRIVATE ${AMBREL_WARNINGS})
  target_link_libraries(ambrel-browser-host-testkit PUBLIC ambrel-shell Qt5::Test)

  file(GLOB host_tests CONFIGURE_DEPENDS ${host_dir}/*Test.cpp)
  add_executable(test-cef-common-browser ${host_tests} ${host_dir}/resources/resources.qrc)
  target_compile_options(test-cef-common-browser PRIVATE ${AMBREL_WARNINGS}
    -include ${CMAKE_CURRENT_SOURCE_DIR}/support/QtPrinters.h)
  target_link_libraries(test-cef-common-browser PRIVATE ambrel-browser-host-testkit ambrel-test-support)
  add_test(NAME test-cef-common-browser COMMAND test-cef-common-browser)
  set_tests_properties(test-cef-common-browser PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")

  # A test program with its own main: the renderer application comes before
  # the application object. The support library's own main stays out.
  if(TARGET ambrel-cef-testkit)
    add_executable(test-cef-common-browser-engine
      ${host_dir}/engine/HostEngineMain.cpp ${host_dir}/engine/HostEngine.cpp ${host_dir}/engine/HostEngine.h
      ${host_dir}/engine/HostEngineTest.cpp ${host_dir}/resources/resources.qrc)
    target_compile_options(test-cef-common-browser-engine PRIVATE ${AMBREL_WARNINGS})
    target_link_libraries(test-cef-common-browser-engine PRIVATE
      ambrel-browser-host-testkit ambrel-cef-testkit ambrel-test-support)
    # The window shell starts the engine with "<own executable>-helper".
    add_dependencies(test-cef-common-browser-engine halvorn-ambrel-helper)
    add_custom_command(TARGET test-cef-common-browser-engine POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:halvorn-ambrel-helper>
        $<TARGET_FILE:test-cef-common-browser-engine>-helper)
    add_test(NAME test-cef-common-browser-engine COMMAND test-cef-common-browser-engine)
    set_tests_properties(test-cef-common-browser-engine PROPERTIES TIMEOUT 600
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
endif()
