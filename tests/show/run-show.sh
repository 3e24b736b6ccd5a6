#!/bin/sh
# Runs the show test in a network namespace of its own with only loopback up,
# so the fixed ports the programs link on are free, under a private X server.
# As root a plain network namespace is used (the IRC server then drops to
# "nobody", which a user namespace could not map); otherwise a user and
# network namespace. Where neither can be made, the host's loopback is used.
#   run-show.sh SHOW_TEST_PROGRAM [ARGS...]
set -e
if [ -z "$TAVLIN_SHOW_NETNS" ]; then
  export TAVLIN_SHOW_NETNS=1
  if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh "$0" "$@"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn sh "$0" "$@"
  fi
  echo "show: no network namespace could be made; using the host's loopback" >&2
else
  ip link set lo up
  # WebRTC ignores loopback: Call's guest reaches it on a private subnet (a
  # veth pair carrying the default route).
  if ip link add tvshow0 type veth peer name tvshow1 2>/dev/null &&
    ip link set tvshow0 addrgenmode none && ip link set tvshow1 addrgenmode none &&
    ip addr add 10.213.9.1/24 dev tvshow0 && ip link set tvshow0 up && ip link set tvshow1 up &&
    ip route add default via 10.213.9.2 dev tvshow0; then
    export TAVLIN_SHOW_LAN=10.213.9.1
  fi
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
