systemctl disable --now ulmaro-sysperm-expire.timer >/dev/null 2>&1 || true
rm -f "/etc/sudoers.d/ulmaro" "/etc/systemd/system/ulmaro-sysperm-expire.service" "/etc/systemd/system/ulmaro-sysperm-expire.timer"
systemctl daemon-reload >/dev/null 2>&1 || true
exit 0