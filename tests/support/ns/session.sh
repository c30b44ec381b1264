# Sourced after driver_env.sh by namespace bodies that talk to one ulmaro-cmd session. Starts the
# driver from the runtime folder's copy (its standard error in $W/driver.err) and defines:
#   ask ID LINE           send one request; print every output line up to and including the answer
#                         with that id (events that arrive meanwhile too); each is kept in $W/transcript
#   answer ID LINE        the same, printing only the answer line
#   expect OUTPUT TEXT    TEXT occurs in OUTPUT
#   expect_equal OUT TEXT OUT is exactly TEXT
#   logged TEXT           the driver logged TEXT
coproc DRIVER { cd "$W/app" && exec ./ulmaro-cmd --session 2> "$W/driver.err"; }
ask() {
  local id=$1 line
  echo "$2" >&"${DRIVER[1]}"
  while IFS= read -r -t 120 line <&"${DRIVER[0]}"; do
    echo "$line"
    echo "$line" >> "$W/transcript"
    case $line in *"\"id\":$id,"*) return 0 ;; esac
  done
  fail "no answer to $2"
}
answer() {
  local out
  out=$(ask "$@") || exit 1
  tail -n 1 <<< "$out"
}
expect() { grep -qF -- "$2" <<< "$1" || fail "expected $2 in: $1"; }
expect_equal() { [ "$1" = "$2" ] || fail "expected $2, got: $1"; }
logged() { grep -qF -- "$1" "$W/driver.err" || fail "not logged: $1"; }
