# Sanitizer builds (ZORV_SANITIZE): the settings every executable runs under, built into each.
# Included at the end of the top-level CMakeLists.txt, once every target exists.

if(NOT ZORV_SANITIZE)
  return()
endif()

add_library(zorv_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizers/defaults.cpp)

# Adds the defaults to every executable defined in `dir` and below.
function(zorv_add_sanitizer_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:zorv_sanitizer_defaults>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zorv_add_sanitizer_defaults(${subdir})
  endforeach()
endfunction()

zorv_add_sanitizer_defaults(${PROJECT_SOURCE_DIR})
