# Sourced by the scripts that make a Debian root with mmdebstrap: sets
# `mirrors` to this machine's apt sources and `apt_options` to its Acquire
# options (a mirror that serves an older snapshot, a proxy), so that the root
# comes from the archive this machine's apt-get reaches.
mirrors=()
for source in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$source" ] && [ -s "$source" ] && mirrors+=("$source")
done
apt_options=()
for conf in /etc/apt/apt.conf.d/*; do
  [ -f "$conf" ] && grep -q '^[[:space:]]*Acquire::' "$conf" && apt_options+=("--aptopt=$conf")
done
