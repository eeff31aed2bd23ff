#!/usr/bin/env bash
# The 2D engine's library needs only libc, libm, the C++ runtime's operator delete (virtual
# destructors), the assertion macro's report routine and the base library's monotonic clock (the
# step timings): every symbol it uses from outside is one of those (or the sanitizers'
# instrumentation). A call into another module fails this check.
#   check_dependencies.sh LIBRARY
set -euo pipefail
library=$1
defined=$(nm --defined-only --format=posix "$library" 2>/dev/null | awk 'NF >= 2 {print $1}' | sort -u)
used=$(nm -u --format=posix "$library" 2>/dev/null | awk 'NF >= 2 {print $1}' | sort -u)
outside=$(comm -23 <(echo "$used") <(echo "$defined"))
allowed='^(malloc|free|memcpy|memmove|memset|printf|puts|putchar|sqrtf|sinf|cosf|atan2f|floorf|abort|__cxa_atexit|__dso_handle|_ZdlPvm|_ZdlPv|__cxa_pure_virtual|_Z12qvAssertFailPKcS0_i|_ZN9qvProfile6GetNowEv|_ZN9qvProfile17GetTicksPerSecondEv|_GLOBAL_OFFSET_TABLE_|__stack_chk_fail|__(asan|ubsan|sanitizer|tsan)_.*)$'
bad=$(echo "$outside" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "the 2D engine library uses symbols from outside libc, libm, the assertion routine and the clock:"
  echo "$bad" | c++filt
  exit 1
fi
echo "outside symbols: $(echo "$outside" | tr '\n' ' ')"
