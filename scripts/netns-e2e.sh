#!/usr/bin/env bash
# Runs the end-to-end tests that need a network of their own inside a fresh network namespace,
# with the whole private Wine environment (X display, wineserver, prefix) started in it:
# loopback with a second address (10.255.0.1/32), a few hundred interfaces without links, each
# with one address of 10.1.0.0/16, and a veth pair (qv0 10.254.0.1/30 here, qv1 10.254.0.2/30)
# into a second namespace, where the tests run shells that talk to them. No traffic leaves the
# two namespaces.
#
#   scripts/netns-e2e.sh                      the IfaceWindowNetns, TrafficNetns, NetworksComeAndGo,
#                                             ChosenInterfaceChanges and RebuildAndWindow tests
#   scripts/netns-e2e.sh --gtest_filter=...   other tests, with any arguments for the test program
#
# QUELTO_NETNS_INTERFACES sets the number of interfaces (300). Needs root for the namespace;
# without it (and without password-less sudo) it says so and runs nothing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

count=${QUELTO_NETNS_INTERFACES:-300}
if ! netns_allowed; then
  say "netns-e2e: a network namespace needs root; the namespace tests were not run"
  exit 0
fi
ensure_packages

# Built outside, where the build may reach what it needs; inside, e2e.sh finds nothing to do.
win=$(win_build_dir)
configure_win_build "$win"
build_win "$win"

ns="quelto-e2e-$$"
peer="$ns-peer"
batch=$(mktemp)
cleanup() {
  netns_del "$ns"
  netns_del "$peer"
  rm -f "$batch"
}
trap cleanup EXIT
netns_add "$ns"
netns_add "$peer"

# Interfaces without links.
kind=$(netns_linkless_kind "$ns")
{
  echo "address add 10.255.0.1/32 dev lo"
  echo "link add qv0 type veth peer name qv1 netns $peer"
  echo "address add 10.254.0.1/30 dev qv0"
  echo "link set qv0 up"
  for i in $(seq 0 $((count - 1))); do
    echo "link add qi$i type $kind"
    echo "address add 10.1.$((i / 250)).$((i % 250 + 1))/32 dev qi$i"
    echo "link set qi$i up"
  done
} >"$batch"
as_root ip -n "$ns" -batch "$batch"
as_root ip -n "$peer" address add 10.254.0.2/30 dev qv1
as_root ip -n "$peer" link set qv1 up
addresses=$(as_root ip -n "$ns" -4 -o address show | wc -l)
say "netns-e2e: namespace $ns with $count $kind interfaces and $addresses IPv4 addresses"

args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--gtest_filter='IfaceWindowNetns*:TrafficNetns*:NetworksComeAndGo*:*/ChosenInAnEarlierRun.*:ChosenInterfaceChanges.*:RebuildAndWindow.*')
# As root: the tests start shells in the peer namespace.
netns_exec "$ns" QUELTO_NETNS="$ns" QUELTO_NETNS_ADDRESSES="$addresses" QUELTO_NETNS_PEER="$peer" \
  QUELTO_NETNS_VETH=qv0 QUELTO_NETNS_VETH_ADDRESS=10.254.0.1 \
  "$QUELTO_ROOT/scripts/e2e.sh" "${args[@]}"
