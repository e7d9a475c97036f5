# The page's logic runs under Node without a DOM; its tests use node's own runner.
find_program(AMBREL_NODE NAMES node nodejs)
if(AMBREL_NODE)
  add_test(NAME test-page-script COMMAND ${AMBREL_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/)
  set_tests_properties(test-page-script PROPERTIES TIMEOUT 120)
  # eslint over the same modules and tests; scripts/page-lint.sh installs it from the lock file.
  add_test(NAME test-page-script-lint COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/page-lint.sh)
  set_tests_properties(test-page-script-lint PROPERTIES TIMEOUT 300)
else()
  message(WARNING "node not found: the page tests are not registered (scripts/setup.sh installs nodejs)")
endif()

# The page in the real engine, through the browser layer's test kit.
if(TARGET ambrel-cef-testkit)
  add_executable(test-page-script-engine ${CMAKE_CURRENT_LIST_DIR}/engine/PanelEngine.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/PanelEngine.h
    ${CMAKE_CURRENT_LIST_DIR}/engine/PanelEngineTest.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/PageAccessibilityTest.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/PageFocusTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../cef/BrowserLayerMain.cpp ${CMAKE_CURRENT_LIST_DIR}/engine/panel.qrc)
  target_compile_options(test-page-script-engine PRIVATE ${AMBREL_WARNINGS})
  target_link_libraries(test-page-script-engine PRIVATE ambrel-cef-testkit ambrel-test-support GTest::gtest)
  # Reference screenshots; AMBREL_UPDATE_REFERENCES=1 rewrites them from the current page.
  target_compile_definitions(test-page-script-engine PRIVATE AMBREL_PAGE_REFERENCES="${CMAKE_CURRENT_LIST_DIR}/reference")
  # axe-core, installed from tests/page-script/package-lock.json (scripts/page-lint.sh --install-only).
  target_compile_definitions(test-page-script-engine PRIVATE AMBREL_AXE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/node_modules/axe-core/axe.min.js")
  # The engine's renderer (the helper, built with the sanitizer) frees some of
  # the engine's own objects through a pointer of another size, which the
  # sanitizer takes for a mismatch; axe-core's checks of the page reach that
  # code, so that one check is off.
  set(AMBREL_PAGE_ENGINE_ASAN "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:new_delete_type_mismatch=0")
  add_test(NAME test-page-script-engine COMMAND test-page-script-engine)
  set_tests_properties(test-page-script-engine PROPERTIES TIMEOUT 300
    ENVIRONMENT "${AMBREL_PAGE_ENGINE_ASAN};UBSAN_OPTIONS=print_stacktrace=1")
  # The same tests with the engine in its dark theme; screenshots compare with the "-dark" references.
  add_test(NAME test-page-script-engine-dark COMMAND test-page-script-engine)
  set_tests_properties(test-page-script-engine-dark PROPERTIES TIMEOUT 300
    ENVIRONMENT "${AMBREL_PAGE_ENGINE_ASAN};UBSAN_OPTIONS=print_stacktrace=1;QTWEBENGINE_CHROMIUM_FLAGS=--force-dark-mode")
  # And at screen scale 2 ("-x2" references).
  add_test(NAME test-page-script-engine-x2 COMMAND test-page-script-engine)
  set_tests_properties(test-page-script-engine-x2 PROPERTIES TIMEOUT 300
    ENVIRONMENT "${AMBREL_PAGE_ENGINE_ASAN};UBSAN_OPTIONS=print_stacktrace=1;QT_SCALE_FACTOR=2")
  # The three share the suite's display, and their keyboard tests need its
  # focus: one at a time, or they take it from each other.
  set_tests_properties(test-page-script-engine test-page-script-engine-dark test-page-script-engine-x2 PROPERTIES RESOURCE_LOCK page-display-focus)
endif()
