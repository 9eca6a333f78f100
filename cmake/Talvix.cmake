# Shared build helpers: one library per source folder, one executable per test.

set(TALVIX_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(TALVIX_TSAN)
    add_compile_options(-fsanitize=thread -g)
    add_link_options(-fsanitize=thread)
endif()
# Fuzzing: every library gets the sanitizers and libFuzzer's coverage hooks; only
# the fuzz targets link libFuzzer itself (see fuzz/CMakeLists.txt).
if(TALVIX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TALVIX_FUZZ needs clang (libFuzzer): use scripts/fuzz")
    endif()
    set(TALVIX_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    add_compile_options(${TALVIX_SANITIZERS} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g)
    add_link_options(${TALVIX_SANITIZERS})
endif()

# One precompiled header shared by every target: the Qt Core headers all code uses.
add_library(talvix_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_dummy.cpp)
target_link_libraries(talvix_pch PUBLIC Qt6::Core)
target_compile_options(talvix_pch PRIVATE ${TALVIX_WARNINGS})
set_target_properties(talvix_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_precompile_headers(talvix_pch PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
    <QtCore/QMap> <QtCore/QHash> <QtCore/QVariant> <QtCore/QDebug>
    <QtCore/QLoggingCategory> <QtCore/QTimer> <QtCore/QThread> <QtCore/QMutex>
    <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QJsonArray>
    <QtCore/QDateTime> <QtCore/QFile> <QtCore/QDir> <QtCore/QPointer>
    <atomic> <functional> <memory> <vector> <string> <cstdint>)

# The ban check ties each call to its line: builds without debug info keep the line tables.
set(TALVIX_LINE_TABLES $<$<CONFIG:Release,MinSizeRel>:-g1>)
target_compile_options(talvix_pch PRIVATE ${TALVIX_LINE_TABLES})

function(talvix_setup_target target)
    target_compile_options(${target} PRIVATE ${TALVIX_WARNINGS} ${TALVIX_LINE_TABLES})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_precompile_headers(${target} REUSE_FROM talvix_pch)
endfunction()

# Calls only their home may make (scripts/rules/bans.py): after a target under
# src/ is built, its own objects are checked with one nm run, and an object
# outside a ban's home that makes the banned call fails the build unless the
# line that makes it (from the objects' line tables) carries the mark.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(talvix_check_bans target)
    set_property(GLOBAL APPEND PROPERTY TALVIX_BAN_CHECKED_TARGETS ${target})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-bans
            --source-dir ${CMAKE_CURRENT_SOURCE_DIR} "$<TARGET_OBJECTS:${target}>"
        COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# The objects that are already built are checked again when the table of bans
# (or its checker) changes: a new ban reaches old code in the next build too.
function(talvix_check_bans_of_tree)
    get_property(targets GLOBAL PROPERTY TALVIX_BAN_CHECKED_TARGETS)
    # check-bans --self-test fails on a target of src/ missing here.
    list(JOIN targets "\n" listed)
    file(WRITE ${CMAKE_BINARY_DIR}/talvix-ban-targets.txt "${listed}\n")
    set(stamp ${CMAKE_BINARY_DIR}/talvix-bans.checked)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-bans --tree ${CMAKE_BINARY_DIR}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${CMAKE_SOURCE_DIR}/scripts/check-bans ${CMAKE_SOURCE_DIR}/scripts/rules/bans.py
            ${CMAKE_SOURCE_DIR}/scripts/rules/scanner.py
        VERBATIM)
    # After the libraries (their own check covers each relink), never while one is built.
    add_custom_target(talvix_bans_of_tree ALL DEPENDS ${stamp})
    add_dependencies(talvix_bans_of_tree ${targets})
endfunction()

# talvix_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# The folder that holds the CMakeLists is the include root of its dependants.
function(talvix_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC Qt6::Core ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    talvix_setup_target(${name})
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/src(/|$)")
        talvix_check_bans(${name})
    endif()
endfunction()

# ctest's time limit guards against a hung test; it is no speed check. The suite
# must pass with every core oversubscribed three times over, where a test takes
# several times as long as alone, so no test gets less than this.
set(TALVIX_TEST_TIMEOUT 600)

# talvix_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# Tests run on the offscreen platform with settings and data in a private folder.
function(talvix_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    talvix_setup_target(${name})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT OR ARG_TIMEOUT LESS TALVIX_TEST_TIMEOUT)
        set(ARG_TIMEOUT ${TALVIX_TEST_TIMEOUT})
    endif()
    set(test_home ${CMAKE_BINARY_DIR}/test-home/${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${test_home}/run;XDG_CONFIG_HOME=${test_home}/config;XDG_DATA_HOME=${test_home}/data;XDG_CACHE_HOME=${test_home}/cache;HOME=${test_home};TALVIX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    talvix_make_runtime_dir(${test_home}/run)
endfunction()

# A test's own runtime folder, owner-only as the session's is (Qt warns on any other mode).
function(talvix_make_runtime_dir dir)
    file(MAKE_DIRECTORY ${dir})
    file(CHMOD ${dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

# talvix_add_benchmark(<name> SOURCES ... [LIBS ...]): built in CI, never run there.
function(talvix_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
    talvix_setup_target(${name})
endfunction()

# Adds every child folder that has a CMakeLists.txt, so a new subsystem folder
# joins the build without touching its parent.
macro(talvix_add_subdirectories)
    file(GLOB _talvix_children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _talvix_children)
    foreach(_child IN LISTS _talvix_children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endmacro()
