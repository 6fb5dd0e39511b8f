# Helpers shared by every subsystem's CMakeLists.txt.

# Adds every direct subfolder of the current source folder that has a CMakeLists.txt.
function(rz_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# rz_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [ENV K=V ...])
# One GoogleTest executable; every test case becomes a CTest test.
function(rz_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE RZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" RZ_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # Tests never read or write the user's own profile and desktop files.
  list(APPEND T_ENV "RIZUZIDA_TEST=1" "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config"
       "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/data")
  # The discovered tests take a list-valued property apart entry by entry, so
  # that only the first variable of an ENVIRONMENT list would hold; the
  # variables are set by env(1) in front of the test program instead.
  find_program(RZ_ENV_PROGRAM env REQUIRED)
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${RZ_ENV_PROGRAM} ${T_ENV})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# rz_add_fuzz(NAME SOURCES f.cpp LIBS x CORPUS dir)
# The entry point LLVMFuzzerTestOneInput is built twice: as a replay program that
# runs every corpus file once (an ordinary CTest test, any compiler) and, with
# RZ_FUZZ=ON under clang, as a libFuzzer target fuzz_NAME.
function(rz_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(replay_${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/common/ReplayMain.cpp)
  target_link_libraries(replay_${name} PRIVATE ${F_LIBS})
  add_test(NAME fuzz_replay_${name} COMMAND replay_${name} ${F_CORPUS})
  set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(RZ_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_${name} ${F_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
  endif()
endfunction()

# rz_use_layer_headers(TARGET layer...)
# Gives a target that compiles a layer's sources into itself (a fuzz target, a
# stand-alone benchmark program) the public headers of the named layers and no
# other folder of the tree, as linking them would.
function(rz_use_layer_headers target)
  foreach(layer ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${layer},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# rz_find_sdl2(): SDL2::SDL2 from SDL2's CMake package, else from pkg-config;
# no target when neither has it (the callers build without it).
macro(rz_find_sdl2)
  find_package(SDL2 CONFIG QUIET)
  if(NOT TARGET SDL2::SDL2)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(SDL2 QUIET IMPORTED_TARGET sdl2)
      if(TARGET PkgConfig::SDL2 AND NOT TARGET SDL2::SDL2)
        add_library(SDL2::SDL2 ALIAS PkgConfig::SDL2)
      endif()
    endif()
  endif()
endmacro()
