# Sourced after driver_env.sh: starts one `ulmaro-cmd --session` in $W/app (its log in
# $W/driver.err), so files the driver reads at its start must be in place before. Then:
#   ask ID LINE     send one request; print every output line up to its answer, events included
#                   (all of them also appended to $W/transcript)
#   expect OUT TEXT OUT contains TEXT
#   logged TEXT     the driver's log contains TEXT
#   frames METHOD   the params of every request frame with that method the stand-in received, in
#                   order, one compact JSON a line
#   cli_calls       argv and PATH of every run of the stand-in's command line, one JSON a line
#   count KIND      how many of the stand-in's journal records are of that kind
#   call CMD [ARGS] one request with the next id ($n, counted from 0 unless set before); its output in $out
#   wecom FIELD     "id=FIELD" of each account get_wecom_status reports, sorted, through call
coproc DRIVER { cd "$W/app" && exec ./ulmaro-cmd --session 2> "$W/driver.err"; }
ask() {
  local id=$1 line
  echo "$2" >&"${DRIVER[1]}"
  while IFS= read -r -t "${ASK_TIMEOUT:-120}" line <&"${DRIVER[0]}"; do
    echo "$line"
    echo "$line" >> "$W/transcript"
    case $line in *"\"id\":$id,"*) return 0 ;; esac
  done
  fail "no answer to $2"
}
expect() {  # expect OUTPUT TEXT
  grep -qF -- "$2" <<< "$1" || fail "expected $2 in: $1"
}
logged() { grep -qF -- "$1" "$W/driver.err" || fail "not logged: $1"; }
# The journal's records, one JSON a line, through a filter of Node (which the stand-in needs anyway).
journal_lines() {  # journal_lines 'JS body of (rec, arg) => value or undefined' [ARG]
  [ -f "$JOURNAL" ] || return 0
  node -e '
    const pick = new Function("rec", "arg", process.argv[1]);
    const lines = require("fs").readFileSync(process.argv[2], "utf8").split("\n");
    for (const l of lines) {
      let rec;
      try { rec = JSON.parse(l); } catch { continue; }
      const v = pick(rec, process.argv[3]);
      if (v !== undefined) console.log(JSON.stringify(v));
    }' "$1" "$JOURNAL" "${2:-}"
}
frames() {
  journal_lines '
    if (rec.kind !== "ws-in" || typeof rec.raw !== "string") return;
    let f;
    try { f = JSON.parse(rec.raw); } catch { return; }
    if (f && f.type === "req" && f.method === arg) return f.params;' "$1"
}
cli_calls() {
  journal_lines 'if (rec.kind === "cli") return { argv: rec.argv, PATH: rec.env.PATH };'
}
count() { grep -c "\"kind\":\"$1\"" "$JOURNAL" || true; }
n=${n:-0}
call() {
  n=$((n + 1))
  out=$(ask $n "{\"id\":$n,\"cmd\":\"$1\",\"args\":${2:-{\}}}")
}
wecom() {
  call get_wecom_status
  sed -n "s/.*\"id\":$n,\"ok\":true,\"value\":\(.*\)}$/\1/p" <<< "$out" |
    node -e 'let s = ""; process.stdin.on("data", (d) => (s += d)).on("end", () => {
      const v = s ? JSON.parse(s) : {};
      console.log(((v && v.channelAccounts || {}).wecom || []).map((a) => a.accountId + "=" + a[process.argv[1]]).sort().join(","));
    })' "$1"
}
