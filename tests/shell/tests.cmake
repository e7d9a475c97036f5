# The shell's desktop parts (tray, menu, notifications, launcher entry, global
# hotkey, folder chooser) against a real X server and a private session bus.
file(GLOB AMBREL_SHELL_DESKTOP_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
add_executable(test-shell ${AMBREL_SHELL_DESKTOP_TESTS} ${PROJECT_SOURCE_DIR}/src/main/resources/tray.qrc)
target_compile_options(test-shell PRIVATE ${AMBREL_WARNINGS} -include ${CMAKE_CURRENT_LIST_DIR}/../support/QtPrinters.h)
target_link_libraries(test-shell PRIVATE ambrel-test-support ambrel-shell)
add_test(NAME test-shell COMMAND test-shell)
set_tests_properties(test-shell PROPERTIES TIMEOUT 600
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
