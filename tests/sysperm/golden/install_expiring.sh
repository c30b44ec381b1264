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
echo 'W1VuaXRdCkRlc2NyaXB0aW9uPVVsbWFybyDns7vnu5/mnYPpmZDliLDmnJ/oh6rliqjmkqTplIAKCltTZXJ2aWNlXQpUeXBlPW9uZXNob3QKRXhlY1N0YXJ0PS9iaW4vc2ggLWMgJ3JtIC1mIC9ldGMvc3Vkb2Vycy5kL3VsbWFybycK' | base64 -d > /etc/systemd/system/ulmaro-sysperm-expire.service.tmp
echo 'W1VuaXRdCkRlc2NyaXB0aW9uPVVsbWFybyDns7vnu5/mnYPpmZDliLDmnJ/lrprml7blmagKCltUaW1lcl0KT25DYWxlbmRhcj0yMDMwLTAzLTAxIDA2OjA1OjA5IFVUQwpVbml0PXVsbWFyby1zeXNwZXJtLWV4cGlyZS5zZXJ2aWNlClBlcnNpc3RlbnQ9dHJ1ZQoKW0luc3RhbGxdCldhbnRlZEJ5PXRpbWVycy50YXJnZXQK' | base64 -d > /etc/systemd/system/ulmaro-sysperm-expire.timer.tmp
chmod 0644 /etc/systemd/system/ulmaro-sysperm-expire.service.tmp /etc/systemd/system/ulmaro-sysperm-expire.timer.tmp
mv -f /etc/systemd/system/ulmaro-sysperm-expire.service.tmp /etc/systemd/system/ulmaro-sysperm-expire.service
mv -f /etc/systemd/system/ulmaro-sysperm-expire.timer.tmp /etc/systemd/system/ulmaro-sysperm-expire.timer
systemctl daemon-reload >/dev/null 2>&1 || { echo "SYSPERM_TIMER_FAILED" >&2; exit 11; }
systemctl enable --now ulmaro-sysperm-expire.timer >/dev/null 2>&1 || { echo "SYSPERM_TIMER_FAILED" >&2; exit 11; }

# ---------- 3) 生效 ----------
mv -f "$tmp" "/etc/sudoers.d/ulmaro"
chmod 0440 "/etc/sudoers.d/ulmaro"

exit 0