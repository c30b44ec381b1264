# Sourced by namespace bodies whose programs write into /tmp whatever TMPDIR says (the gateway logs
# into /tmp/openclaw). Defines
#   private_tmp PATH...  gives this mount namespace a /tmp of its own (an empty tmpfs), with every
#                        PATH that lies under the old /tmp, and the current folder, still reachable
#                        at the same place: the work folder, and a checkout, its build or a runtime
#                        cache where they lie under /tmp (a clone into /tmp is where many first try
#                        a project).
# What is kept is the whole first folder under /tmp of each such path, bound over from the old /tmp.
# Expects fail (tests/support/ns/private.sh).
private_tmp() {
  local p top tops=() fds=() fd i seen
  for p in "$@" "$PWD"; do
    p=$(realpath -m -- "$p")
    case $p in /tmp/?*) ;; *) continue ;; esac
    top=${p#/tmp/}
    top=${top%%/*}
    seen=
    for i in "${tops[@]}"; do [ "$i" = "$top" ] && seen=1; done
    [ -z "$seen" ] || continue
    [ "$top" != openclaw ] || fail "/tmp/openclaw is the gateway's log folder: $p cannot be kept there"
    # Held open so that the old folder can be bound back once the new /tmp hides its path.
    exec {fd}< "/tmp/$top" || fail "cannot open /tmp/$top"
    tops+=("$top")
    fds+=("$fd")
  done
  mount -t tmpfs -o mode=1777 tmpfs /tmp || fail "no private /tmp"
  for i in "${!tops[@]}"; do
    if [ -d "/proc/self/fd/${fds[i]}" ]; then
      mkdir "/tmp/${tops[i]}"
    else
      touch "/tmp/${tops[i]}"
    fi
    mount --no-canonicalize --rbind "/proc/self/fd/${fds[i]}" "/tmp/${tops[i]}" ||
      fail "cannot keep /tmp/${tops[i]} reachable"
    fd=${fds[i]}
    exec {fd}<&-
  done
}
