# Shared build rules: warnings for our own code, sanitizers, fuzzing.

set(VARNOX_WARNINGS -Wall -Wextra -Werror -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports these falsely on inlined std::vector and std::optional code at -O3.
  list(APPEND VARNOX_WARNINGS -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict
       -Wno-maybe-uninitialized)
endif()

if(VARNOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VARNOX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VARNOX_FUZZ needs clang")
  endif()
  # Libraries get coverage instrumentation; each harness links the fuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# varnox_library(<name> <sources...>): one library per folder, warnings on.
function(varnox_library name)
  add_library(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${VARNOX_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# varnox_test(<name> SOURCES ... LIBS ... [LABELS ...] [PROPERTIES <name> <value> ...]): a
# GoogleTest binary registered with CTest; PROPERTIES are set on each of its tests.
function(varnox_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${VARNOX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VARNOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
endfunction()

# varnox_fuzzer(<name> <source> LIBS ...): a libFuzzer harness, built only with VARNOX_FUZZ.
function(varnox_fuzzer name source)
  if(NOT VARNOX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${VARNOX_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # scripts/fuzz runs every binary in this folder, with the seeds kept beside
  # the harness (<name>.seeds/ for <name>.cpp) when there are any.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(stem ${source} NAME_WE)
  set_property(GLOBAL APPEND PROPERTY VARNOX_FUZZ_SEEDS "${name} ${folder}/${stem}.seeds")
endfunction()

# varnox_write_fuzz_seeds(): writes <build>/fuzz-seeds.txt, one "<harness> <seed folder>" a line.
function(varnox_write_fuzz_seeds)
  get_property(lines GLOBAL PROPERTY VARNOX_FUZZ_SEEDS)
  list(JOIN lines "\n" text)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz-seeds.txt "${text}\n")
endfunction()

# varnox_benchmark(<name> <sources...> LIBS ...)
function(varnox_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${VARNOX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# varnox_folder_library(<name> DEPS <deps...>): the library of one folder, made
# of every .cpp in it (an interface library while it has headers only). Every
# .cpp in its fuzz/ subfolder becomes the harness fuzz_<file stem>.
function(varnox_folder_library name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    varnox_library(${name} ${sources})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
  file(GLOB harnesses CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(harness ${harnesses})
    get_filename_component(stem ${harness} NAME_WE)
    varnox_fuzzer(fuzz_${stem} ${harness} LIBS ${name})
  endforeach()
endfunction()

# varnox_folder_tests(<name> LIBS ... [LABELS ...]): one test binary of every
# .cpp in the folder; nothing while the folder has none.
function(varnox_folder_tests name)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    varnox_test(${name} SOURCES ${sources} LIBS ${T_LIBS} varnox_test_support LABELS ${T_LABELS})
  endif()
endfunction()

# varnox_folder_benchmarks(LIBS ...): every bench_*.cpp in the folder becomes
# a benchmark binary in build/<config>/bench/.
function(varnox_folder_benchmarks)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(source ${sources})
    get_filename_component(stem ${source} NAME_WE)
    varnox_benchmark(${stem} SOURCES ${source} LIBS ${B_LIBS})
    target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  endforeach()
endfunction()

# varnox_add_folders(<folders...>): adds each folder that has a CMakeLists.txt,
# so a layer joins the build when its folder is created.
function(varnox_add_folders)
  foreach(folder ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()
