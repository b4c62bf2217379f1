# Host side: cross-builds quorvin.exe for 64-bit and 32-bit Windows, packs
# the release, and builds and registers the tests (cmake/tests.cmake).
include(CTest)
include(ExternalProject)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# quorvin's pure rules on the host, for the tests and the benchmark: how the
# command line is read, the launch request, and the relay line of /inline.
add_library(quorvin_rules STATIC src/command_line.cpp src/launch_request.cpp src/program_search.cpp
                                 src/link/relay_line.cpp src/caller/terminal.cpp)
target_include_directories(quorvin_rules PUBLIC src)
target_compile_options(quorvin_rules PRIVATE ${QUORVIN_WARNINGS})
# The version text that the entry point prints, as the Windows build makes it.
configure_file(res/quorvin_version.h.in quorvin_version.h @ONLY)

option(QUORVIN_WINDOWS "Cross-build quorvin.exe with mingw-w64" ON)
if(QUORVIN_WINDOWS)
  foreach(arch IN ITEMS x86_64 i686)
    if(arch STREQUAL x86_64)
      set(dir win64)
    else()
      set(dir win32)
    endif()
    ExternalProject_Add(quorvin_${dir}
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/${dir}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-${arch}.cmake
                 -DCMAKE_BUILD_TYPE=Release -DQUORVIN_TEST_HELPERS=${BUILD_TESTING}
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
  endforeach()

  add_custom_target(release
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/release.py ${PROJECT_VERSION}
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/dist
    DEPENDS quorvin_win64 quorvin_win32
    COMMENT "Packing quorvin ${PROJECT_VERSION} into dist/"
    VERBATIM)
endif()

if(BUILD_TESTING)
  include(cmake/tests.cmake)
endif()

# The benchmark of the parameter line (scripts/bench runs it), where Google
# Benchmark is installed.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(parameter_line_bench bench/parameter_line_bench.cpp)
  target_compile_options(parameter_line_bench PRIVATE ${QUORVIN_WARNINGS})
  target_link_libraries(parameter_line_bench PRIVATE quorvin_rules benchmark::benchmark)
endif()
