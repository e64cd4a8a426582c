# Shared build helpers.
#
#   zor_module(DEPS <targets...>)     in a module folder: one static library named after
#                                     the folder path (platform/base -> platform_base) from
#                                     every .cpp there; tests/ is picked up when present.
#   zor_tests(DEPS <targets...>)      in a module's tests/ folder: one GoogleTest program
#                                     from every .cpp there, linked with the module.
#   zor_program(<name> DEPS ...)      an executable from every .cpp in the folder.
#   zor_benchmark(<name> SOURCES ... DEPS ...)   a Google Benchmark program.

find_program(ZOR_CCACHE ccache)
if(ZOR_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZOR_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZOR_CCACHE})
endif()

add_library(zor_options INTERFACE)
target_compile_options(zor_options INTERFACE -Wall -Wextra $<$<BOOL:${ZOR_WERROR}>:-Werror>)
# GCC 12 reports false overlaps in inlined std::string copies at -O2 and above (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zor_options INTERFACE -Wno-restrict)
endif()
target_include_directories(zor_options INTERFACE ${PROJECT_SOURCE_DIR})
if(ZOR_SANITIZE)
  target_compile_options(zor_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(zor_options INTERFACE -fsanitize=address,undefined)
endif()
find_package(Threads REQUIRED)
target_link_libraries(zor_options INTERFACE Threads::Threads)

function(_zor_target_name out dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" name "${rel}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(zor_module)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  _zor_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A module whose sources are not written yet still configures.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC zor_options ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(ZOR_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()

function(zor_tests)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  get_filename_component(moddir ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  _zor_target_name(module ${moddir})
  set(name ${module}_tests)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${module} ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ZOR_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

function(zor_program pname)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${pname} ${srcs})
  target_link_libraries(${pname} PRIVATE zor_options ${P_DEPS})
endfunction()

function(zor_benchmark bname)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${bname} ${B_SOURCES})
  target_link_libraries(${bname} PRIVATE zor_options ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Resource packs (tools/rescomp).
#   zor_resources(<target> <script.rc> [NAMESPACE ns])   compiles the script into a pack that
#       is linked into the target as its program resources, and a header <script>_res.h of the
#       script's named constants in the target's build folder (on its include path).
#   zor_language_pack(<name> <script.rc>)   a resource-only shared library <name>.so holding
#       the script's pack, loaded at run time by its bare name.
function(_zor_rescomp script out library)
  cmake_parse_arguments(R "" "NAMESPACE;HEADER" "" ${ARGN})
  get_filename_component(abs ${script} ABSOLUTE)
  set(args ${abs} --source ${out} --depfile ${out}.d -I ${CMAKE_CURRENT_SOURCE_DIR})
  set(outs ${out})
  if(library)
    list(APPEND args --library)
  endif()
  if(R_HEADER)
    list(APPEND args --header ${R_HEADER})
    list(APPEND outs ${R_HEADER})
    if(R_NAMESPACE)
      list(APPEND args --namespace ${R_NAMESPACE})
    endif()
  endif()
  add_custom_command(OUTPUT ${outs} COMMAND rescomp ${args} DEPENDS rescomp ${abs}
                     DEPFILE ${out}.d COMMENT "Compiling resources ${script}" VERBATIM)
endfunction()

function(zor_resources target script)
  cmake_parse_arguments(R "" "NAMESPACE" "" ${ARGN})
  get_filename_component(stem ${script} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_res)
  file(MAKE_DIRECTORY ${dir})
  _zor_rescomp(${script} ${dir}/${stem}_pack.cpp OFF HEADER ${dir}/${stem}_res.h
               NAMESPACE ${R_NAMESPACE})
  target_sources(${target} PRIVATE ${dir}/${stem}_pack.cpp ${dir}/${stem}_res.h)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

function(zor_language_pack name script)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_pack.cpp)
  _zor_rescomp(${script} ${out} ON)
  add_library(${name} SHARED ${out})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name})
endfunction()
