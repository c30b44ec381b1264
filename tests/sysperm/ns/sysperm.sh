# System permissions through the headless driver, as a new user would meet them, inside a private
# pid + network + mount namespace: the sudoers folder, /run and the unit folders are throwaway tmpfs
# mounts, pkexec is a stand-in that runs the generated script as the namespace's root, and systemctl
# records what it is asked. The scripts therefore run for real with the real visudo and base64.
#   unshare --pid --net --fork --mount-proc --kill-child bash sysperm.sh WORK ULMARO_CMD SOURCE_DIR
set -euo pipefail
W=$1 CMD=$2 SRC=$3
. "$SRC/tests/support/ns/driver_env.sh"

# Only folders the host already has are covered; nothing is ever created outside the namespace's
# own mounts (scripts/setup installs sudo, which brings /etc/sudoers.d).
for d in /etc/sudoers.d /run /etc/systemd/system; do
  [ -d "$d" ] || fail "$d does not exist on this machine (run scripts/setup)"
done
mount -t tmpfs tmpfs /etc/sudoers.d
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system

cat > "$W/stubs/systemctl" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >> "$W/systemctl.log"
[ "\$1" = enable ] && [ -e "$W/fail-enable" ] && exit 1
exit 0
EOF
cat > "$W/stubs/pkexec" <<EOF
#!/bin/sh
printf '%s' "\$3" > $W/script.\$\$; [ -e $W/cancel ] && exit 126; exec "\$@"
EOF
# 600 sudo lines of today (fewer when journal-lines says so), and its arguments recorded.
cat > "$W/stubs/journalctl" <<EOF
#!/bin/sh
printf '%s\n' "\$*" > "$W/journalctl.args"
n=600; [ -f "$W/journal-lines" ] && n=\$(cat "$W/journal-lines")
day=\$(date +%Y-%m-%d); i=0
while [ \$i -lt \$n ]; do
  printf '%sT10:00:0%s+0800 host sudo[1]: root : COMMAND=/usr/bin/id\n' "\$day" \$((i % 10)); i=\$((i + 1))
done
EOF
chmod +x "$W/stubs/systemctl" "$W/stubs/pkexec" "$W/stubs/journalctl"
export ULMARO_CMD_PKEXEC=$W/stubs/pkexec TZ=Asia/Shanghai XDG_DATA_HOME=$W/data
export PATH=$PATH:/usr/sbin:/sbin
DROP=/etc/sudoers.d/ulmaro UNITS=/etc/systemd/system/ulmaro-sysperm-expire
STATE=$W/data/ulmaro/sysperm-state.json LOG=$W/data/ulmaro/sysperm-grant.log

# The driver's answer line for one command.
ask() {
  local out
  out=$(cd "$W/app" && ./ulmaro-cmd "$@" 2>> "$W/driver.err" || true)
  printf '%s\n' "$out" | tail -n 1
}
# A value of a JSON text as JSON, by a Python expression over it (v), such as v["value"]["granted"].
jget() {
  python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(json.dumps(eval(sys.argv[2]), ensure_ascii=False))' "$1" "$2"
}
count_scripts() { ls "$W" | grep -c '^script\.' || true; }
expect() {  # expect GOT WANT WHAT
  [ "$1" = "$2" ] || fail "$3: expected $2, got: $1"
}
grant() { ask grant_sysperm "{\"scopes\":$1,\"duration\":\"$2\",\"allowAll\":false}"; }
reset() {
  rm -f "$W/cancel" "$W/fail-enable" "$W/systemctl.log"
  ask revoke_sysperm > /dev/null
}

# ---- A timed grant on the whole road ----
now=$(date +%s)
out=$(grant '["systemctl","apt","apt"]' hour1)
expect "$(jget "$out" 'v["value"]["granted"]')" true "granted"
expect "$(jget "$out" 'v["value"]["installed"]')" true "installed"
expect "$(jget "$out" 'v["value"]["scopes"]')" '["systemctl", "apt", "apt"]' "scopes"
end=$(jget "$out" 'v["value"]["expires_at"]')
[ "$end" -ge $((now + 3595)) ] && [ "$end" -le $((now + 3605)) ] || fail "expires_at $end, now $now"
expect "$(stat -c %a "$DROP")" 440 "drop-in mode"
expect "$(wc -l < "$DROP")" 5 "drop-in lines"
expect "$(sed -n 5p "$DROP")" \
  "root ALL=(ALL) NOPASSWD: /bin/launchctl, /bin/systemctl, /usr/bin/apt, /usr/bin/apt-get, /usr/bin/dpkg, /usr/bin/systemctl" \
  "rule line"
visudo -c -f "$DROP" > /dev/null || fail "visudo rejects the drop-in"
expect "$(stat -c %a "$UNITS.service") $(stat -c %a "$UNITS.timer")" "644 644" "unit modes"
# Verified with the system's own units in view again (the stand-in set-up hides them).
cp "$UNITS.timer" "$UNITS.service" "$W/"
unshare --mount sh -c 'umount /lib/systemd/system 2>/dev/null; systemd-analyze verify --man=no "$1"/ulmaro-sysperm-expire.timer "$1"/ulmaro-sysperm-expire.service' sh "$W" ||
  fail "systemd-analyze verify"
systemd-analyze calendar "$(sed -n 's/^OnCalendar=//p' "$UNITS.timer")" > /dev/null || fail "calendar"
expect "$(cat "$W/systemctl.log")" "daemon-reload
enable --now ulmaro-sysperm-expire.timer" "systemctl calls"
expect "$(head -c 12 "$STATE")" '{
  "scopes"' "state file"
grep -qP '^[0-9-]{10} [0-9:]{8}\tGRANT\tuser=root scopes=systemctl,apt,apt expiry=' <<< "$(tail -n 1 "$LOG")" ||
  fail "grant log: $(tail -n 1 "$LOG")"

# ---- The user name comes from the account, never from USER ----
for user in ALL $'dev\nALL ALL=(ALL) NOPASSWD: ALL'; do
  out=$(export USER=$user; grant '["apt"]' forever)
  expect "$(jget "$out" 'v["ok"]')" true "grant with USER=$user"
  expect "$(wc -l < "$DROP")" 5 "drop-in lines with USER=$user"
  grep -q '^root ' <<< "$(sed -n 5p "$DROP")" || fail "rule with USER=$user: $(sed -n 5p "$DROP")"
done
grep -q 'current_username: USER=' "$W/driver.err" || fail "no warning about USER"

# ---- Expiry safety ----
reset
rm -r /run/systemd/system
before=$(count_scripts)
out=$(grant '["apt"]' hour1)
expect "$(jget "$out" 'v["error"]')" '"系统未运行 systemd，无法安装到期自动撤销；请改选「永久」或在 systemd 桌面上授权"' "refusal"
expect "$(count_scripts)" "$before" "scripts written for a refused grant"
[ ! -e "$STATE" ] || fail "state after a refused grant"
expect "$(jget "$(grant '["apt"]' forever)" 'v["ok"]')" true "forever grant without systemd"
mkdir -p /run/systemd/system

reset
touch "$W/fail-enable"
out=$(grant '["apt"]' hour1)
case $(jget "$out" 'v["error"]') in
  '"SYSPERM_FAILED: 提权失败（exit=11）'*SYSPERM_TIMER_FAILED*) ;;
  *) fail "timer failure: $out" ;;
esac
[ ! -e "$DROP" ] || fail "a drop-in after the timer failed"
[ -z "$(ls /etc/sudoers.d)" ] || fail "left in /etc/sudoers.d: $(ls /etc/sudoers.d)"
[ ! -e "$STATE" ] || fail "state after the timer failed"

reset
grant '["apt"]' day1 > /dev/null
[ -e "$UNITS.timer" ] || fail "no timer after a timed grant"
expect "$(jget "$(grant '["apt"]' forever)" 'v["ok"]')" true "forever after timed"
[ ! -e "$UNITS.timer" ] && [ ! -e "$UNITS.service" ] || fail "units left after a forever grant"
grep -qx 'disable --now ulmaro-sysperm-expire.timer' "$W/systemctl.log" || fail "timer not disabled"

# ---- Every script handed to pkexec ----
for s in "$W"/script.*; do
  sh -n "$s" && dash -n "$s" || fail "syntax of $s"
  shellcheck -s sh "$s" || fail "shellcheck $s"
  ! grep -q tomorrow "$s" || fail "tomorrow in $s"
  ! grep -qF "$W" "$s" || fail "environment text in $s"
  ! grep -q 'ALL ALL=' "$s" || fail "USER text in $s"
done

# ---- A dismissed dialog ----
reset
touch "$W/cancel"
out=$(grant '["apt"]' forever)
expect "$(jget "$out" 'v["error"]')" '"SYSPERM_CANCELLED: 用户取消了授权（exit=126）\n"' "cancelled grant"
grep -q $'\tGRANT_FAILED\t' "$LOG" || fail "no GRANT_FAILED record"
[ ! -e "$STATE" ] || fail "state after a cancelled grant"
out=$(ask revoke_sysperm)
expect "$(jget "$out" 'v["ok"]')" true "cancelled revoke without drop-in"
grep -q '（配置已不存在）$' <<< "$(tail -n 1 "$LOG")" || fail "revoke record: $(tail -n 1 "$LOG")"

# ---- Status ----
reset
printf 'root ALL=(ALL) NOPASSWD: /usr/bin/apt\n' > "$DROP"
old=$(( $(date +%s) - 1 ))
mkdir -p "$W/data/ulmaro"
printf '{"scopes":["apt"],"allow_all":false,"expires_at":%s,"granted_at":1}' "$old" > "$STATE"
out=$(ask get_sysperm_status)
expect "$(jget "$out" 'v["value"]["message"]')" '"授权已到期，已自动撤销"' "expiry message"
expect "$(jget "$out" 'v["value"]["installed"]')" true "installed before the removal"
expect "$(jget "$out" 'v["value"]["expires_at"]')" "$old" "old expires_at"
grep -q $'\tREVOKE_EXPIRED\t' <<< "$(tail -n 1 "$LOG")" || fail "no REVOKE_EXPIRED record"
[ ! -e "$DROP" ] || fail "expired drop-in still there"
lines=$(wc -l < "$LOG")
printf '{"scopes":["apt"],"allow_all":false}' > "$STATE"
out=$(ask get_sysperm_status)
expect "$(jget "$out" 'v["value"]["granted"]')" false "stale state"
[ ! -e "$STATE" ] || fail "stale state kept"
expect "$(wc -l < "$LOG")" "$lines" "log lines after a stale state"

# ---- Audit ----
reset
out=$(grant '["apt"]' forever)
granted_at=$(jget "$out" 'v["value"]["granted_at"]')
out=$(ask get_sysperm_audit '{"limit":1000}')
expect "$(jget "$out" 'len(v["value"])')" 500 "audit rows"
expect "$(jget "$out" '[r["kind"] for r in v["value"]].count("exec")')" 500 "journal rows above today's grant rows"
grep -q -- "--since @$granted_at" "$W/journalctl.args" || fail "journal args: $(cat "$W/journalctl.args")"
echo 2 > "$W/journal-lines"
out=$(ask get_sysperm_audit)
expect "$(jget "$out" '[r["kind"] != "exec" for r in v["value"][:3]]')" '[false, false, true]' "grant-log rows after the journal's of the same day"
expect "$(ask get_sysperm_audit '{"limit":0}')" '{"ok":true,"value":[]}' "limit 0"
mkdir -p "$W/bare"
out=$(cd "$W/app" && PATH=$W/bare ./ulmaro-cmd get_sysperm_audit 2>> "$W/driver.err" || true)
case $(jget "$(printf '%s\n' "$out" | tail -n 1)" 'v["error"]') in
  '"读取 journalctl 失败: '*) ;;
  *) fail "audit without journalctl" ;;
esac
echo ok
