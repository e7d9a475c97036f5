# Proves that the layer include folders enforce the declared uses (run by CTest
# as layer-includes): from each layer, a header of every layer it uses is
# found and one of every other layer is not; a real include of a higher
# layer's header fails with "No such file", and an allowed one compiles.
#
# Arguments (-D): COMPILER, LAYERS_DIR (build/layers), SOURCE_DIR (src/lib),
# VISIBILITY ("layer=visible,...|..."), QT_INCLUDES ("dir|dir"), WORK_DIR.
cmake_minimum_required(VERSION 3.16)

foreach(var COMPILER LAYERS_DIR SOURCE_DIR VISIBILITY QT_INCLUDES WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "LayerIncludeCheck: ${var} is not set")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPLACE "|" ";" visibility "${VISIBILITY}")
string(REPLACE "|" ";" qt_includes "${QT_INCLUDES}")
set(qt_flags -fPIC)
foreach(dir ${qt_includes})
  list(APPEND qt_flags -isystem ${dir})
endforeach()

function(compile layer source result output)
  execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${ARGN} -I ${LAYERS_DIR}/${layer}/include ${source}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# One header of each layer stands for the layer.
set(layers)
foreach(entry ${visibility})
  string(REGEX MATCH "^[a-z]+" layer "${entry}")
  list(APPEND layers ${layer})
  file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${layer}/*.h)
  list(SORT headers)
  list(GET headers 0 header_${layer})
endforeach()

set(failures 0)
foreach(entry ${visibility})
  string(REGEX MATCH "^[a-z]+" layer "${entry}")
  string(REGEX REPLACE "^[a-z]+=" "" visible "${entry}")
  string(REPLACE "," ";" visible "${visible}")
  set(text "")
  foreach(other ${layers})
    if(other IN_LIST visible)
      string(APPEND text "#if !__has_include(\"${header_${other}}\")\n#error ${layer} must see ${other}\n#endif\n")
    else()
      string(APPEND text "#if __has_include(\"${header_${other}}\")\n#error ${layer} must not see ${other}\n#endif\n")
    endif()
  endforeach()
  file(WRITE ${WORK_DIR}/visibility-${layer}.cpp "${text}")
  compile(${layer} ${WORK_DIR}/visibility-${layer}.cpp code out)
  if(NOT code EQUAL 0)
    message(SEND_ERROR "Layer ${layer} sees the wrong layers:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# Real includes from packages: one from the top layer, one from below.
file(WRITE ${WORK_DIR}/upward.cpp "#include \"manager/ApplicationManager.h\"\n")
compile(packages ${WORK_DIR}/upward.cpp code out ${qt_flags})
if(code EQUAL 0 OR NOT out MATCHES "manager/ApplicationManager.h: No such file")
  message(SEND_ERROR "An upward include from packages did not fail as it must:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
file(WRITE ${WORK_DIR}/downward.cpp "#include \"inventory/LocalFeedItem.h\"\n")
compile(packages ${WORK_DIR}/downward.cpp code out ${qt_flags})
if(NOT code EQUAL 0)
  message(SEND_ERROR "An allowed include from packages did not compile:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures EQUAL 0)
  message(STATUS "Layer includes: every layer sees only itself and the layers it uses")
endif()
