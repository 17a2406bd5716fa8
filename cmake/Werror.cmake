# ZAVO_WERROR=ON turns warnings into errors in the project's own targets, so
# that a warning fails CI instead of piling up (developers keep it off and
# build on through a warning while they work). Only targets defined in our
# folders get it: imported libraries are not compiled here, and sources a
# build step writes (embedded archives and pictures) keep plain warnings.
option(ZAVO_WERROR "Treat warnings in the project's own code as errors" OFF)

function(zavo_werror_folder dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    target_compile_options(${target} PRIVATE -Werror)
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      if(source MATCHES "^${CMAKE_BINARY_DIR}/")
        set_source_files_properties(${source} DIRECTORY ${dir} PROPERTIES COMPILE_OPTIONS -Wno-error)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zavo_werror_folder(${sub})
  endforeach()
endfunction()

# GCC 12 warns of maybe-uninitialised state inside libstdc++'s <regex> (the
# std::function members of its automaton), at -O2 in some files and at -O1
# with the sanitizers in others: the library's code, not ours. Each source
# that uses <regex> is named here by its folder.
function(zavo_uses_regex)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
  endif()
endfunction()

# Called once every folder is added.
function(zavo_apply_werror)
  if(NOT ZAVO_WERROR)
    return()
  endif()
  foreach(dir ${ARGN})
    zavo_werror_folder(${CMAKE_SOURCE_DIR}/${dir})
  endforeach()
endfunction()
