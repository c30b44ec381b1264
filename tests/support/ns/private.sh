# The opening every namespace body shares, sourced first: it must be the first process of a private pid
# namespace; loopback comes up, the system unit folders hide behind empty tmpfs, and no session bus or
# gateway folder of the caller's leaks in. Defines fail.
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$$" = 1 ] || fail "not the first process of a private pid namespace"
ip link set lo up
for d in /etc/systemd/system /lib/systemd/system; do
  [ -d "$d" ] && mount -t tmpfs tmpfs "$d"
done
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR OPENCLAW_HOME OPENCLAW_STANDIN_DIR
