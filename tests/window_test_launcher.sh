#!/usr/bin/env bash
# Runs a window test program on a virtual display of its own (run_under_xvfb.sh). CMake names this
# script as the window test programs' emulator, so CTest runs every test of theirs through it. The
# build runs it too, to list a program's tests: listing needs no display, so it is passed straight
# through, and a machine without Xvfb still builds.
case " $* " in
    *" --gtest_list_tests "*) exec "$@" ;;
esac
exec "$(dirname "${BASH_SOURCE[0]}")/run_under_xvfb.sh" "$@"
