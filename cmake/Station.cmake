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
endfunction()

# A program of the station (controller and its companions).
function(station_program name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${STATION_WARNINGS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${STATION_DIR}
    BUILD_RPATH "$ORIGIN")
endfunction()

# A block plug-in: VamFunc/libVam<N>.so, loaded by function number.
function(station_plugin number)
  set(name Vam${number})
  add_library(${name} MODULE ${ARGN})
  target_compile_options(${name} PRIVATE ${STATION_WARNINGS})
  set_target_properties(${name} PROPERTIES
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${STATION_PLUGIN_DIR})
endfunction()
