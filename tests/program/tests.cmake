# The release and snapshot programs run as processes, as a user runs them,
# against a local publisher, a private X server and a private session bus.
file(GLOB AMBREL_PROGRAM_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
add_executable(test-program ${AMBREL_PROGRAM_TESTS}
  ${CMAKE_CURRENT_LIST_DIR}/../cef/kit/ProcessTree.cpp ${CMAKE_CURRENT_LIST_DIR}/../cef/kit/ProcessTree.h)
target_include_directories(test-program PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../cef/kit)
target_compile_options(test-program PRIVATE ${AMBREL_WARNINGS} -include ${CMAKE_CURRENT_LIST_DIR}/../support/QtPrinters.h)
target_link_libraries(test-program PRIVATE ambrel-test-support ambrel-shell)
# The api-call helper installs a tool into a home before the program starts.
add_dependencies(test-program halvorn-ambrel halvorn-ambrel-snapshot ambrel-api-call)
target_compile_definitions(test-program PRIVATE
  AMBREL_PROGRAM="$<TARGET_FILE:halvorn-ambrel>"
  AMBREL_API_CALL="$<TARGET_FILE:ambrel-api-call>"
  AMBREL_SNAPSHOT_PROGRAM="$<TARGET_FILE:halvorn-ambrel-snapshot>"
  AMBREL_PAGE_REFERENCES="${CMAKE_CURRENT_LIST_DIR}/../page-script/reference")
# The programs take seconds to start under the sanitizers: their tests run
# as separate entries, so that they run side by side. "units" is the rest:
# the tests of this folder's own helpers, which run a stand-in, not the programs.
set(AMBREL_PROGRAM_TEST_GROUPS
  "units:-ProgramStart.*:ProgramModes.*:DesktopSession.*:RemoteDebuggingPort.*:BrowserHostWindow.Only*:SelfIntegration.*:PageWindow.*:PageScreens.*:RecentProjectsScreen.*:RendererSandbox.*:MoveScreen.*:SheetKeys.*:PageKeys.*:DemoServices.*:FailureScreens.*:PageAccess.*:ScreenReaders/*:PageOpeners/*"
  "program:ProgramStart.*-ProgramStart.ASecondStart*:ProgramStart.TwoStarts*:ProgramStart.AnOrderlyEnd*:ProgramStart.GivesUp*:ProgramStart.WaitsFor*:ProgramStart.TheStartTasks*:ProgramStart.AnotherUsers*"
  "single-instance:ProgramStart.ASecondStart*:ProgramStart.TwoStarts*:ProgramStart.AnOrderlyEnd*:ProgramStart.GivesUp*:ProgramStart.WaitsFor*:ProgramStart.TheStartTasks*:ProgramStart.AnotherUsers*"
  "program-modes:ProgramModes.*"
  "sandbox:RendererSandbox.*"
  "desktop:DesktopSession.*-DesktopSession.EveryStart*:DesktopSession.OneTrayClick*:DesktopSession.TheTrayMenus*"
  "window-placement:DesktopSession.EveryStart*"
  "tray-clicks:DesktopSession.OneTrayClick*:DesktopSession.TheTrayMenus*"
  "host-window:BrowserHostWindow.Only*"
  "ports:RemoteDebuggingPort.*"
  "integration:SelfIntegration.*"
  "window:PageWindow.*"
  "screens:PageScreens.*-PageScreens.Uninstalling*:PageScreens.AnInstalled*:PageScreens.AFresh*:PageScreens.AFailed*:PageScreens.TheRowShows*:PageScreens.ATerminationSignal*:PageScreens.ASelfUpdate*"
  "self-update:PageScreens.ASelfUpdate*"
  "termination:PageScreens.ATerminationSignal*"
  "installed-once:PageScreens.AnInstalled*"
  "install-progress:PageScreens.AFresh*"
  "install-failure:PageScreens.AFailed*"
  "uninstall-feedback:PageScreens.Uninstalling*"
  "projects:RecentProjectsScreen.*"
  "row-facts:PageScreens.TheRowShows*"
  "move:MoveScreen.*"
  "sheet-keys:SheetKeys.*"
  "page-keys:PageKeys.*"
  "demo-services:DemoServices.*"
  "failures-feeds:FailureScreens.ACheck*:FailureScreens.AnInstallWithTheServer*:FailureScreens.ARefusedSignIn*"
  "failures-rows:FailureScreens.Each*:FailureScreens.AnInstallOntoAFull*:FailureScreens.ADownloadThatKeeps*"
  "failures-start:FailureScreens.Decline*:FailureScreens.AFirstStart*:FailureScreens.ADoubleClick*"
  "failures-clean-up:FailureScreens.CleanUp*"
  "page-access-consent:PageAccess.Nothing*:PageAccess.APage*"
  "page-access-keys:PageAccess.TheSettings*:PageAccess.AfterAnInstall*:PageAccess.TheFocus*"
  "page-access-zoom:PageAccess.CtrlPlus*"
  "screen-reader-on:ScreenReaders/*onAtStart"
  "screen-reader-turned-on:ScreenReaders/*turnedOnLater"
  "screen-reader-started:ScreenReaders/*startedLater*"
  "page-openers:PageOpeners/*")
foreach(group ${AMBREL_PROGRAM_TEST_GROUPS})
  string(REPLACE ":" ";" parts "${group}")
  list(GET parts 0 name)
  string(REPLACE "${name}:" "" filter "${group}")
  add_test(NAME test-program-${name} COMMAND test-program --gtest_filter=${filter})
  # The walk through every screen alone takes over ten minutes on a machine
  # busy with other test programs (scripts/stress.sh).
  set_tests_properties(test-program-${name} PROPERTIES TIMEOUT 1200
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endforeach()
