# The tests, all registered with CTest.
find_package(GTest REQUIRED)

# The pure rules: the command line, the launch request, the relay line.
add_executable(rules_test tests/rules_test.cpp)
target_link_libraries(rules_test PRIVATE quorvin_rules GTest::gtest_main)
target_compile_options(rules_test PRIVATE ${QUORVIN_WARNINGS})
gtest_discover_tests(rules_test)

# The entry point and the relay themselves, compiled against our recording
# stand-ins for the platform calls they make; main becomes quorvin_main.
add_executable(entry_point_test tests/entry_point_test.cpp tests/stand_in/platform_calls.cpp
                                src/main.cpp src/platform.cpp src/caller/inline.cpp
                                src/relay/relay.cpp src/relay/ending.cpp src/relay/program.cpp
                                src/relay/console.cpp src/relay/environment.cpp)
target_include_directories(entry_point_test PRIVATE tests/stand_in ${CMAKE_BINARY_DIR})
target_compile_definitions(entry_point_test PRIVATE main=quorvin_main)
target_link_libraries(entry_point_test PRIVATE quorvin_rules GTest::gtest_main)
target_compile_options(entry_point_test PRIVATE ${QUORVIN_WARNINGS})
gtest_discover_tests(entry_point_test)

option(QUORVIN_FUZZ "Build the libFuzzer target with clang and run it briefly" ON)
if(QUORVIN_FUZZ)
  find_program(CLANGXX clang++ REQUIRED)
  ExternalProject_Add(rules_fuzz
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${CLANGXX}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  # A fixed seed and a bounded run, inputs up to twice the longest relay
  # line; what it finds lands in fuzz/found, so the committed seeds stay as
  # they are.
  add_test(NAME fuzz_rules
           COMMAND sh -c "rm -rf found && mkdir found && exec ./rules_fuzz -seed=1 -artifact_prefix=found/ \
                          -max_len=16384 -runs=1500000 -max_total_time=60 found '${CMAKE_SOURCE_DIR}/tests/fuzz/corpus'"
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()

if(QUORVIN_WINDOWS)
  # The Wine tests run on both executables. The 32-bit runs report
  # themselves skipped where wine32 is missing (machines whose kernel runs no
  # 32-bit code, where scripts/setup does not install it).
  set(wine_suites smoke call_order end_to_end console other_account)
  set(wine_scripts smoke_test.py call_order_test.py e2e_test.py console_test.py
                   other_account_test.py)
  foreach(dir IN ITEMS win64 win32)
    foreach(suite script IN ZIP_LISTS wine_suites wine_scripts)
      add_test(NAME wine_${suite}_${dir}
               COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/wine/${script}
                       ${CMAKE_BINARY_DIR}/${dir})
      set_tests_properties(wine_${suite}_${dir} PROPERTIES SKIP_RETURN_CODE 77)
    endforeach()
  endforeach()
  # The same runner and cases in the mode that Windows itself runs them in,
  # with no Wine trace judged, so that mode is exercised on every run here. The
  # call order needs Wine's relay trace, and the console test a terminal
  # under Wine: neither has such a mode.
  foreach(suite script IN ZIP_LISTS wine_suites wine_scripts)
    if(suite STREQUAL smoke OR suite STREQUAL end_to_end OR suite STREQUAL other_account)
      add_test(NAME native_mode_${suite}_win64
               COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/wine/${script}
                       ${CMAKE_BINARY_DIR}/win64 --native)
    endif()
  endforeach()

  # The runner's own deadlines: a case or a session that waits too long is
  # ended, and says what it waited for.
  add_test(NAME wine_deadlines_win64
           COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/wine/deadline_test.py
                   ${CMAKE_BINARY_DIR}/win64)
  set_tests_properties(wine_deadlines_win64 PROPERTIES SKIP_RETURN_CODE 77)

  # Starts that Wine loses are made again, and said; a start that stays
  # lost still fails. A host library, preloaded into Wine, loses them.
  add_library(lose_start MODULE tests/wine/lose_start.cpp)
  target_compile_options(lose_start PRIVATE ${QUORVIN_WARNINGS})
  add_test(NAME wine_lost_start_win64
           COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/wine/lost_start_test.py
                   ${CMAKE_BINARY_DIR}/win64 $<TARGET_FILE:lose_start>)
  set_tests_properties(wine_lost_start_win64 PROPERTIES SKIP_RETURN_CODE 77)

  # What the Windows loader sees in each executable, and the size budget; and
  # that each check catches what it is there for, in a changed copy.
  set(check_executable ${CMAKE_SOURCE_DIR}/tests/executable/check_executable.py)
  set(dirs win64 win32)
  set(arches x64 x86)
  foreach(dir arch IN ZIP_LISTS dirs arches)
    add_test(NAME executable_${dir}
             COMMAND Python3::Interpreter ${check_executable} ${CMAKE_BINARY_DIR}/${dir}/quorvin.exe
                     ${arch} --version ${PROJECT_VERSION})
    add_test(NAME executable_checks_catch_changes_${dir}
             COMMAND Python3::Interpreter ${check_executable} ${CMAKE_BINARY_DIR}/${dir}/quorvin.exe
                     ${arch} --version ${PROJECT_VERSION} --mutations)
  endforeach()

  # Builds the release twice, from two copies of the tree in different
  # folders, and compares the results byte for byte.
  add_test(NAME release_is_reproducible
           COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/release/reproducible_test.py
                   ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  # The packages the release writes with a download address, and the
  # addresses it refuses. It reads YAML with Debian's python3-yaml, so it
  # runs with Debian's Python, which scripts/setup gives that module.
  find_program(QUORVIN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_test(NAME release_packages
           COMMAND ${QUORVIN_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/release/packages_test.py
                   ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  # The same with signing, with a key and certificate made for the test; and
  # the signed executables under Wine, beside the helpers of this build.
  add_test(NAME release_signing
           COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/release/signing_test.py
                   ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
endif()
