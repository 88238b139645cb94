#!/bin/sh
# Runs a command in a new network namespace: only a loopback device that is down, no routes.
# Exits 77 (skipped) where namespaces cannot be made (no privileges).
if ! unshare -n true 2>/dev/null; then
  echo "cannot create a network namespace here; skipped" >&2
  exit 77
fi
TESSARIN_EMPTY_NETNS=1 exec unshare -n "$@"
