# The shell's own classes (src/main and its sibling folders) in this process:
# its desktop parts (tray, menu, notifications, launcher entry, global hotkey,
# folder chooser) against a real X server and a private session bus, and the
# host window, message pump, signals and engine environment.
file(GLOB AMBREL_MAIN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
add_executable(test-main ${AMBREL_MAIN_TESTS} ${PROJECT_SOURCE_DIR}/src/main/resources/tray.qrc)
target_compile_options(test-main PRIVATE ${AMBREL_WARNINGS} -include ${CMAKE_CURRENT_LIST_DIR}/../support/QtPrinters.h)
target_link_libraries(test-main PRIVATE ambrel-test-support ambrel-shell)
add_test(NAME test-main COMMAND test-main)
set_tests_properties(test-main PROPERTIES TIMEOUT 600
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
