# The tests of the Windows build: GoogleTest from Debian's source package,
# compiled by the cross compiler, and every test program run under wine
# with a prefix of the build's own (made once, before the first test runs).
include(${CMAKE_CURRENT_LIST_DIR}/googletest_source.cmake)

find_program(DARVELO_WINE wine REQUIRED)
find_program(DARVELO_WINEBOOT wineboot REQUIRED)
set(DARVELO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
# No debug chatter, and no offer to install wine's .NET or HTML engines.
set(wine_environment WINEPREFIX=${DARVELO_WINE_PREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${wine_environment} ${DARVELO_WINE})

add_custom_command(OUTPUT ${DARVELO_WINE_PREFIX}/system.reg
                   COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${DARVELO_WINEBOOT} -i
                   COMMENT "Making the wine prefix the tests run in")
add_custom_target(wine_prefix DEPENDS ${DARVELO_WINE_PREFIX}/system.reg)
