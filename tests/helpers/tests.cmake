# Small programs that tests start as separate processes: a crashing program for
# the crash handler, a second instance for the single-instance guard, an
# install to be killed midway, the page model of a prepared install tree, the
# page API driven from outside and the folder check under other accounts.
foreach(probe crash-probe instance-probe install-probe model-dump api-call trust-probe)
  add_executable(ambrel-${probe} ${CMAKE_CURRENT_LIST_DIR}/${probe}.cpp)
  target_compile_options(ambrel-${probe} PRIVATE ${AMBREL_WARNINGS})
  target_link_libraries(ambrel-${probe} PRIVATE ambrel-core ambrel-build-facts)
  if(AMBREL_TSAN)
    target_link_libraries(ambrel-${probe} PRIVATE ambrel-tsan-qt)
  endif()
endforeach()
# The crash handler's report is checked as the shipped program prints it: the
# crash probe stays position-independent also where the sanitized build links
# its programs at a fixed address.
target_link_options(ambrel-crash-probe PRIVATE -pie)
# The probes that keep settings take their secrets from memory, as the tests do.
foreach(probe install-probe model-dump api-call)
  target_sources(ambrel-${probe} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/InMemorySecretStore.cpp)
  target_include_directories(ambrel-${probe} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endforeach()
# The api-call program verifies the publisher's feeds with this build's root.
target_link_libraries(ambrel-api-call PRIVATE ambrel-builtin-feed)

# Test support closes a modal dialog with it when a test's answer got lost.
add_executable(ambrel-close-window ${CMAKE_CURRENT_LIST_DIR}/close-window.cpp)
target_compile_options(ambrel-close-window PRIVATE ${AMBREL_WARNINGS})
target_include_directories(ambrel-close-window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(ambrel-close-window PRIVATE PkgConfig::X11)
add_dependencies(ambrel-test-support ambrel-close-window)
target_compile_definitions(ambrel-test-support PRIVATE AMBREL_CLOSE_WINDOW="$<TARGET_FILE:ambrel-close-window>")

if(TARGET test-lib-foundation)
  add_dependencies(test-lib-foundation ambrel-crash-probe ambrel-instance-probe ambrel-trust-probe halvorn-ambrel)
  target_compile_definitions(test-lib-foundation PRIVATE
    AMBREL_CRASH_PROBE="$<TARGET_FILE:ambrel-crash-probe>"
    AMBREL_INSTANCE_PROBE="$<TARGET_FILE:ambrel-instance-probe>"
    AMBREL_TRUST_PROBE="$<TARGET_FILE:ambrel-trust-probe>"
    AMBREL_PROGRAM="$<TARGET_FILE:halvorn-ambrel>")
endif()

if(TARGET test-lib-packages)
  add_dependencies(test-lib-packages ambrel-install-probe)
  target_compile_definitions(test-lib-packages PRIVATE AMBREL_INSTALL_PROBE="$<TARGET_FILE:ambrel-install-probe>")
endif()

if(TARGET test-lib-model)
  add_dependencies(test-lib-model ambrel-model-dump)
  target_compile_definitions(test-lib-model PRIVATE AMBREL_MODEL_DUMP="$<TARGET_FILE:ambrel-model-dump>")
endif()

if(TARGET test-lib-page)
  add_dependencies(test-lib-page ambrel-api-call)
  target_compile_definitions(test-lib-page PRIVATE AMBREL_API_CALL="$<TARGET_FILE:ambrel-api-call>")
endif()

if(TARGET test-lib-manager)
  add_dependencies(test-lib-manager ambrel-api-call)
  target_compile_definitions(test-lib-manager PRIVATE AMBREL_API_CALL="$<TARGET_FILE:ambrel-api-call>")
endif()
