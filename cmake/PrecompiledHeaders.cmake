# Precompiled headers for the test programs with a few C++ sources, when
# OSTRELIX_PCH is on (the sanitizer presets). There a test source spent about
# a third of its compile time on GoogleTest's, Qt's and JsonCpp's headers;
# the libraries' sources, smaller and each including less, compiled slower
# with a header of everything than without (qc_tests with its libraries in
# the asan preset: 99 s without, 153 s with one for every target). The release
# preset builds without them, so a source that forgets an include still fails
# there.
#
# With ccache as the launcher, GCC's precompiled headers are cached only with
# the sloppiness that CMakeLists.txt gives the launcher and -fpch-preprocess.

function(ostrelix_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    ostrelix_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(ostrelix_precompile_headers)
  ostrelix_targets_in(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT type STREQUAL "EXECUTABLE" OR NOT links MATCHES "GTest::|ostrelix_test_main")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count LESS 3)
      continue()  # the header's own compile would cost more than it saves
    endif()
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/Tests.h)
  endforeach()
endfunction()
