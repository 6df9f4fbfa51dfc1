#!/bin/sh
# Runs a test program of the network-namespace tests where no namespace can be made, and
# passes only if it ends normally with its tests reported skipped (not crashed, not failed).
# It runs inside a user namespace of its own that may hold no further user namespaces, so
# its `unshare -rn` fails as on a machine that forbids them; where even that first namespace
# is refused (a chroot, a locked-down container), namespaces are refused already.
if unshare -U -r true 2>/dev/null; then
  set -- unshare -U -r sh -c 'echo 0 > /proc/sys/user/max_user_namespaces && exec "$@"' sh "$@"
fi
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ]; then
  echo "without-namespaces: the program ended with status $status"
  exit 1
fi
if ! printf '%s\n' "$output" | grep -q '^\[  SKIPPED \] [0-9]* tests\{0,1\}, listed below'; then
  echo "without-namespaces: no test reported skipped"
  exit 1
fi
if printf '%s\n' "$output" | grep -q '^\[  FAILED  \]'; then
  echo "without-namespaces: a test failed"
  exit 1
fi
