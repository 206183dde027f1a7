# Sourced by the scripts that start private services for tests.
#
# start_private_bus DIR TYPE LISTEN starts a dbus-daemon of TYPE ("session"
# or "system") listening at LISTEN (a D-Bus address), on which any client
# may own any name and see any message, with no service folders (nothing is
# started behind the test's back). It writes DIR/bus.conf, DIR/bus.pid and
# DIR/bus.address (the address it took), and fails when the bus is not up
# within 10 s.
start_private_bus() {
  local dir=$1 type=$2 listen=$3
  cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$type</type>
  <listen>$listen</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=3 3>"$dir/bus.address" </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/bus.pid"
  for _ in $(seq 1000); do [ -s "$dir/bus.address" ] && return 0; sleep 0.01; done
  return 1
}
