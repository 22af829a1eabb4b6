# Prints the version that packaging/version.cmake reads from the changelog, for the scripts
# that name files after it: cmake -P packaging/print-version.cmake
cmake_minimum_required(VERSION 3.16)
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${TARVEK_VERSION})
