#!/bin/bash
# SPDX-License-Identifier: MIT
# Starts a Windows program of the cross build for the tool tests, as if it were a Linux one.
# A Windows console program ends each line of standard output and standard error with CR LF (its
# streams are in text mode); here they reach the caller with LF, so that the tests compare the same
# text on both platforms. Files that the program writes keep their CR LF. The exit status is the
# program's.
#
# Usage: run_under_wine.sh RUNNER PROGRAM.exe ARGS...   (RUNNER: build/wine/run of the build)
set -o pipefail
runner=$1 program=$2
shift 2
{ "$runner" "$program" "$@" 2>&1 1>&3 3>&- | sed 's/\r$//' >&2 3>&-; } 3>&1 | sed 's/\r$//'
