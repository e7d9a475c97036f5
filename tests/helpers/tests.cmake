# Small programs that tests start as separate processes: a crashing program for
# the crash handler, a second instance for the single-instance guard and an
# install to be killed midway.
foreach(probe crash-probe instance-probe install-probe)
  add_executable(ambrel-${probe} ${CMAKE_CURRENT_LIST_DIR}/${probe}.cpp)
  target_compile_options(ambrel-${probe} PRIVATE ${AMBREL_WARNINGS})
  target_link_libraries(ambrel-${probe} PRIVATE ambrel-core)
endforeach()

if(TARGET test-lib-foundation)
  add_dependencies(test-lib-foundation ambrel-crash-probe ambrel-instance-probe halvorn-ambrel)
  target_compile_definitions(test-lib-foundation PRIVATE
    AMBREL_CRASH_PROBE="$<TARGET_FILE:ambrel-crash-probe>"
    AMBREL_INSTANCE_PROBE="$<TARGET_FILE:ambrel-instance-probe>"
    AMBREL_PROGRAM="$<TARGET_FILE:halvorn-ambrel>")
endif()

if(TARGET test-lib-install)
  add_dependencies(test-lib-install ambrel-install-probe)
  target_compile_definitions(test-lib-install PRIVATE AMBREL_INSTALL_PROBE="$<TARGET_FILE:ambrel-install-probe>")
endif()
