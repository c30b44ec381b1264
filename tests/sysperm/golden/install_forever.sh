set -e
umask 077

# ---------- 1) sudoers ----------
tmp="/etc/sudoers.d/ulmaro.tmp.$$"
trap 'rm -f "$tmp"' EXIT
echo 'IyDkuYznjpvnvZfvvIh1bG1hcm/vvInns7vnu5/mnYPpmZAg4oCUIOeUseWuouaIt+err+iHquWKqOeUn+aIkO+8jOivt+WLv+aJi+W3pee8lui+kQojIOWIsOacn+aXtumXtO+8mjIwMzAtMDMtMDEgMTQ6MDU6MDnvvIjliLDmnJ/oh6rliqjmkqTplIDvvIkKIyDmkqTplIDmlrnlvI/vvJpVbG1hcm8g5a6i5oi356uvIOKGkiDorr7nva4g4oaSIOezu+e7n+adg+mZkCDihpIg5pKk6ZSA5YWo6YOo5o6I5p2DCgpkZXYgQUxMPShBTEwpIE5PUEFTU1dEOiAvYmluL2NobW9kLCAvYmluL2Nob3duLCAvYmluL2xhdW5jaGN0bCwgL2Jpbi9ta2RpciwgL2Jpbi9zeXN0ZW1jdGwsIC91c3IvYmluL2FwdCwgL3Vzci9iaW4vYXB0LWdldCwgL3Vzci9iaW4vY2htb2QsIC91c3IvYmluL2Nob3duLCAvdXNyL2Jpbi9kcGtnLCAvdXNyL2Jpbi9ta2RpciwgL3Vzci9iaW4vbm1jbGksIC91c3IvYmluL3N5c3RlbWN0bCwgL3Vzci9iaW4vdG91Y2gsIC91c3Ivc2Jpbi9uZXR3b3Jrc2V0dXAK' | base64 -d > "$tmp"
chmod 0440 "$tmp"
_err=$(visudo -c -f "$tmp" 2>&1) || {
  rm -f "$tmp"
  echo "SUDOERS_SYNTAX_ERROR" >&2
  echo "$_err" >&2
  exit 10
}

# ---------- 2) 到期定时器（可选） ----------
systemctl disable --now ulmaro-sysperm-expire.timer >/dev/null 2>&1 || true
rm -f "/etc/systemd/system/ulmaro-sysperm-expire.service" "/etc/systemd/system/ulmaro-sysperm-expire.timer"
systemctl daemon-reload >/dev/null 2>&1 || true

# ---------- 3) 生效 ----------
mv -f "$tmp" "/etc/sudoers.d/ulmaro"
chmod 0440 "/etc/sudoers.d/ulmaro"

exit 0