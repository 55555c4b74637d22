#!/usr/bin/env bash
# Prints the manual page as the manual of darvelo.exe: the same page, rendered
# with its windows register set, at 80 columns as plain text (LF line ends).
set -euo pipefail
page=${1:-$(dirname "$0")/../docs/darvelo.1}
LC_ALL=C MANWIDTH=80 MANROFFOPT=-rwindows=1 man -l "$page" 2>/dev/null
