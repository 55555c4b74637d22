# The tests of a build for another Linux architecture: GoogleTest compiled by
# the cross compiler, every test program run under qemu-user. The programs
# of such a build find the cross compiler's C library and loader by their
# paths on this machine (qemu's -L would show its system root as / to the
# path resolver); a build for the target itself, such as the package's,
# builds no tests and keeps the target's own paths.
include(${CMAKE_CURRENT_LIST_DIR}/googletest_source.cmake)
string(REGEX MATCH "^[^-]+" darvelo_qemu_cpu ${darvelo_cross_triplet})
find_program(DARVELO_QEMU qemu-${darvelo_qemu_cpu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DARVELO_QEMU})
set(darvelo_cross_libraries /usr/${darvelo_cross_triplet}/lib)
file(GLOB darvelo_cross_loader ${darvelo_cross_libraries}/ld-linux*.so.*)
if(NOT darvelo_cross_loader)
  message(FATAL_ERROR "no dynamic loader in ${darvelo_cross_libraries}: install g++-${darvelo_cross_triplet}")
endif()
add_link_options(-Wl,--dynamic-linker=${darvelo_cross_loader} -Wl,-rpath,${darvelo_cross_libraries})
