#!/bin/sh
# Runs a command inside a fresh user and network namespace whose only device is a loopback
# that also carries 192.0.2.10 (a documentation address): LAN tests reach nothing outside.
set -eu
if ! unshare -rn true >/dev/null 2>&1; then
  echo "network namespaces are not allowed here: the LAN test is skipped"
  exec "$@"
fi
exec unshare -rn -- sh -c 'ip link set lo up && ip addr add 192.0.2.10/32 dev lo && VANTOR_CONSOLE_PRIVATE_NETNS=1 exec "$@"' sh "$@"
