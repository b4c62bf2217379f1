# quorvin.exe, and the helper programs that the Wine tests and the benchmark
# run beside it.
enable_language(RC)

# CMake would put kernel32 and a list of other import libraries ahead of the C
# runtime, and newer kernel32 import libraries also offer functions that the
# 64-bit runtime's start-up takes from msvcrt (__C_specific_handler), which
# Windows XP's KERNEL32 lacks. Each program names the libraries it needs.
set(CMAKE_CXX_STANDARD_LIBRARIES "")

# msvcrt's own printf keeps the executable small; mingw's replacement is not
# needed for the numbers quorvin prints.
set(QUORVIN_WINDOWS_DEFINES __USE_MINGW_ANSI_STDIO=0 WIN32_LEAN_AND_MEAN)
# Built for size whatever the build type, with -Os given here alone: the
# build types' own optimisation flags (-O3 for Release) are cleared.
foreach(type IN ITEMS DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${type} "")
endforeach()
# No -fdata-sections: for this target GCC then puts zero-filled buffers in
# .data sections that take their full size in the file, where .bss takes none.
# No loops turned into calls of the C runtime's strlen or memcpy, which
# would be imports of their own.
set(QUORVIN_WINDOWS_COMPILE_OPTIONS ${QUORVIN_WARNINGS} -Oz -fno-exceptions -fno-rtti -malign-data=abi
    -fno-tree-loop-distribute-patterns)

# Windows XP is the oldest loader that must accept the program: subsystem
# 5.1 on x86, 5.2 (XP x64) on x64.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUORVIN_XP_VERSION 5 2)
  set(QUORVIN_ASLR -Wl,--dynamicbase,--high-entropy-va)
else()
  set(QUORVIN_XP_VERSION 5 1)
  set(QUORVIN_ASLR -Wl,--dynamicbase)
  # 32-bit Windows unwinds without tables, and nothing here throws, so
  # the 32-bit build leaves them out. The 64-bit ABI needs them and keeps them.
  list(APPEND QUORVIN_WINDOWS_COMPILE_OPTIONS -fno-asynchronous-unwind-tables)
endif()
list(GET QUORVIN_XP_VERSION 0 QUORVIN_XP_MAJOR)
list(GET QUORVIN_XP_VERSION 1 QUORVIN_XP_MINOR)
# No time stamp in the header, so that the same sources give the same bytes.
set(QUORVIN_WINDOWS_LINK_OPTIONS
    -static -s -Wl,--gc-sections -Wl,--no-insert-timestamp ${QUORVIN_ASLR} -Wl,--nxcompat
    -Wl,--major-subsystem-version,${QUORVIN_XP_MAJOR},--minor-subsystem-version,${QUORVIN_XP_MINOR}
    -Wl,--major-os-version,${QUORVIN_XP_MAJOR},--minor-os-version,${QUORVIN_XP_MINOR})

function(quorvin_windows_program name)
  add_executable(${name} ${ARGN})
  target_compile_definitions(${name} PRIVATE ${QUORVIN_WINDOWS_DEFINES})
  target_compile_options(${name} PRIVATE ${QUORVIN_WINDOWS_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE ${QUORVIN_WINDOWS_LINK_OPTIONS})
endfunction()

# A program that starts in src/start.cpp, not in mingw-w64's start-up code;
# its main is compiled as the quorvin_main that start.cpp calls. Without that
# start-up nothing applies pseudo relocations, which the linker would
# otherwise use to reach data in a DLL that the code does not declare as
# imported: refusing both makes such code fail to link instead of failing at
# run time. cmake/quorvin.ld lays the program out.
function(quorvin_windows_program_with_own_start name)
  quorvin_windows_program(${name} src/start.cpp ${ARGN})
  target_compile_definitions(${name} PRIVATE main=quorvin_main)
  set(layout ${CMAKE_CURRENT_SOURCE_DIR}/cmake/quorvin.ld)
  target_link_options(${name} PRIVATE -Wl,--disable-auto-import,--disable-runtime-pseudo-reloc
                      -Wl,-T,${layout})
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${layout})
  # Optimised as one program at link time, so that what one file calls once
  # is inlined there: a tenth of quorvin's code. A call at a function's end
  # returns through its own end, shared by all such calls, rather than
  # repeating it; and code common to two branches is not hoisted above
  # them, which GCC 12 does at a cost: both less code, by measurement
  # (docs/design.md, Size).
  set(whole_program -flto -fno-optimize-sibling-calls -fno-code-hoisting)
  target_compile_options(${name} PRIVATE ${whole_program})
  target_link_options(${name} PRIVATE ${whole_program} -Oz -fno-tree-loop-distribute-patterns)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(${name} PRIVATE -nostartfiles -Wl,--entry,quorvin_start)
  else()
    # 32-bit C names carry a leading underscore. Such a program installs no
    # structured exception handler, so the image says so, and Windows then
    # calls none that an overwritten stack might name.
    target_link_options(${name} PRIVATE -nostartfiles -Wl,--entry,_quorvin_start -Wl,--no-seh)
  endif()
endfunction()

# The pure rules, then the code that talks to Windows (see the README's
# layout in docs/).
set(QUORVIN_SOURCES src/command_line.cpp src/launch_request.cpp src/program_search.cpp
    src/link/relay_line.cpp src/caller/terminal.cpp src/main.cpp src/platform.cpp src/link/pipes.cpp
    src/caller/inline.cpp src/caller/pipes.cpp src/caller/console.cpp src/relay/relay.cpp
    src/relay/ending.cpp src/relay/program.cpp src/relay/environment.cpp src/relay/pipes.cpp
    src/relay/console.cpp)
quorvin_windows_program_with_own_start(quorvin ${QUORVIN_SOURCES} res/quorvin.rc)
# SHELL32 and ole32 are loaded by name when a launch needs them. ADVAPI32,
# which the shell loads anyway, makes /inline's pipes.
target_link_libraries(quorvin PRIVATE advapi32)
configure_file(res/quorvin_version.h.in quorvin_version.h @ONLY)
target_include_directories(quorvin PRIVATE src ${CMAKE_CURRENT_BINARY_DIR})
set_source_files_properties(res/quorvin.rc PROPERTIES OBJECT_DEPENDS
                            ${CMAKE_CURRENT_SOURCE_DIR}/res/quorvin.manifest)

option(QUORVIN_TEST_HELPERS "Build the programs that the Wine tests and the benchmark run" ON)
if(QUORVIN_TEST_HELPERS)
  # quorvin.exe as Windows before 10 version 1903 runs it: the same sources,
  # with a manifest that does not choose UTF-8, so that the tests see the
  # code page guard at work under Wine. Never part of a release.
  quorvin_windows_program_with_own_start(quorvin_ansi ${QUORVIN_SOURCES} tests/wine/quorvin_ansi.rc)
  target_link_libraries(quorvin_ansi PRIVATE advapi32)

  target_include_directories(quorvin_ansi PRIVATE src ${CMAKE_CURRENT_BINARY_DIR})
  set_source_files_properties(tests/wine/quorvin_ansi.rc PROPERTIES OBJECT_DEPENDS
                              "${CMAKE_CURRENT_SOURCE_DIR}/res/quorvin.rc;${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/quorvin_ansi.manifest")

  quorvin_windows_program(echo_args tests/wine/echo_args.cpp)
  quorvin_windows_program(sleeper tests/wine/sleeper.cpp)
  quorvin_windows_program(talker tests/wine/talker.cpp)
  target_link_libraries(talker PRIVATE advapi32)
  quorvin_windows_program(closed tests/wine/closed.cpp)
  target_link_libraries(closed PRIVATE advapi32)
  # Plays either end of quorvin's pipes, as someone else than quorvin or
  # its relay; with the relay line's own definition of the go-ahead.
  quorvin_windows_program(stranger tests/wine/stranger.cpp)
  target_include_directories(stranger PRIVATE src)
  target_link_libraries(stranger PRIVATE advapi32 shell32)
  quorvin_windows_program(run_raw tests/wine/run_raw.cpp)
  target_link_libraries(run_raw PRIVATE advapi32)
  # A SHELL32 that declines every request, as a consent prompt answered no.
  add_library(declining_shell SHARED tests/wine/declining_shell.cpp tests/wine/declining_shell.def)
  target_compile_definitions(declining_shell PRIVATE ${QUORVIN_WINDOWS_DEFINES})
  target_compile_options(declining_shell PRIVATE ${QUORVIN_WINDOWS_COMPILE_OPTIONS})
  # The definition file names the undecorated 32-bit name; the linker
  # finds the stdcall one.
  target_link_options(declining_shell PRIVATE -static -s -Wl,--enable-stdcall-fixup)
  set_target_properties(declining_shell PROPERTIES OUTPUT_NAME shell32 PREFIX "")
  # A SHELL32 under which something else than the relay gets at quorvin's
  # pipes first.
  add_library(intruding_shell SHARED tests/wine/intruding_shell.cpp tests/wine/intruding_shell.def)
  target_compile_definitions(intruding_shell PRIVATE ${QUORVIN_WINDOWS_DEFINES})
  target_compile_options(intruding_shell PRIVATE ${QUORVIN_WINDOWS_COMPILE_OPTIONS})
  target_link_options(intruding_shell PRIVATE -static -s -Wl,--enable-stdcall-fixup)
  set_target_properties(intruding_shell PROPERTIES PREFIX "")
  # The benchmark's floor starts as quorvin.exe does, with its manifest and
  # version, so that the loader has the same to do for both.
  quorvin_windows_program_with_own_start(floor bench/floor.cpp res/quorvin.rc)
  target_link_libraries(floor PRIVATE shell32 ole32)
  target_include_directories(floor PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  quorvin_windows_program(time_runs bench/time_runs.cpp)
  target_link_libraries(time_runs PRIVATE advapi32)
endif()
