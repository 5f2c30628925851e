# Warnings are errors in our own code; Qt and system headers come in as -isystem.
set(STATION_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)

# A library of the station: lives beside controller and finds its siblings through $ORIGIN.
function(station_library name)
  add_library(${name} SHARED ${ARGN})
  target_compile_options(${name} PRIVATE ${STATION_WARNINGS})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${STATION_DIR}
    BUILD_RPATH "$ORIGIN"
    CXX_VISIBILITY_PRESET default)
  set_property(GLOBAL APPEND PROPERTY STATION_LIBRARIES ${name})
endfunction()

# A program of the station (controller and its companions).
function(station_program name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${STATION_WARNINGS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${STATION_DIR}
    BUILD_RPATH "$ORIGIN")
  set_property(GLOBAL APPEND PROPERTY STATION_PROGRAMS ${name})
endfunction()

# A block plug-in: one source file becomes VamFunc/libVam<N>.so, which the engine finds by the
# path "VamFunc/Vam<N>". Blocks are built without FMA contraction or fast-math, so their results
# are those of the plain double arithmetic written in the source. A plug-in names the C library as
# its one needed library and takes the maths functions from the libm that the controller has
# loaded: it is linked by the C driver, which adds neither libstdc++ nor libm as the C++ one does
# (station_blocks() keeps CMake from adding them either).
function(station_plugin number)
  set(name Vam${number})
  add_library(${name} MODULE ${ARGN})
  target_compile_options(${name} PRIVATE ${STATION_WARNINGS} -ffp-contract=off -fno-fast-math
    -fno-exceptions -fno-rtti)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/libs/engine ${CMAKE_SOURCE_DIR}/libs/sharedareas
    ${CMAKE_SOURCE_DIR}/blocks)
  target_link_libraries(${name} PRIVATE -Wl,--push-state,--no-as-needed -lc -Wl,--pop-state)
  set_target_properties(${name} PROPERTIES
    LINKER_LANGUAGE C
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${STATION_PLUGIN_DIR})
  set_property(GLOBAL APPEND PROPERTY STATION_PLUGINS ${name})
endfunction()

# Every vam<N>_<name>.cpp of the calling folder becomes plug-in <N>. Extra sources for one
# plug-in are given as: station_blocks(EXTRA <N> <file>... EXTRA <M> <file>...).
function(station_blocks)
  # CMake would add the C++ runtime libraries to a C++ target linked by the C driver.
  set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "" PARENT_SCOPE)
  set(extra_for "")
  foreach(arg ${ARGN})
    if(arg STREQUAL "EXTRA")
      set(expect_number TRUE)
    elseif(expect_number)
      set(extra_for ${arg})
      set(expect_number FALSE)
    else()
      list(APPEND extra_${extra_for} ${CMAKE_CURRENT_SOURCE_DIR}/${arg})
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/vam*_*.cpp)
  foreach(src ${sources})
    get_filename_component(file ${src} NAME)
    string(REGEX MATCH "^vam([0-9]+)_" _ ${file})
    station_plugin(${CMAKE_MATCH_1} ${src} ${extra_${CMAKE_MATCH_1}})
  endforeach()
endfunction()
