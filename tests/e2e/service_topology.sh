#!/usr/bin/env bash
# velmosvc -topology under Wine: the real GetLogicalProcessorInformationEx
# of this machine, read by the program's own parser. Its JSON parses and
# agrees with lscpu on which logical processors exist and which share a core,
# a package and a NUMA node; the table says the same; a bad option is refused.
source "$(dirname "$0")/lib/velmosvc.bash"
trap wine_env_stop EXIT
wine_env_start service-topology || { not_ok "wine environment"; exit 1; }

json_parses() { python3 -m json.tool <<<"$svc_out" >/dev/null; }

# One line per processor from each side: "cpu core-siblings package-siblings
# node", siblings as the sorted list of processors sharing it.
from_lscpu() {
  lscpu -p=CPU,CORE,SOCKET,NODE | python3 -c '
import sys
rows = [l.strip().split(",") for l in sys.stdin if not l.startswith("#")]
rows = [(int(c), k, s, n or "0") for c, k, s, n in rows]
for cpu, core, socket, node in rows:
    cores = [c for c, k, s, _ in rows if (k, s) == (core, socket)]
    packages = [c for c, _, s, _ in rows if s == socket]
    print(cpu, ",".join(map(str, sorted(cores))), ",".join(map(str, sorted(packages))), node)
'
}
from_json() {
  python3 -c '
import json, sys
d = json.load(sys.stdin)
ps = d["processors"]
for p in ps:
    cores = sorted([p["processor"]] + p["siblings"])
    packages = sorted(q["processor"] for q in ps if q["package"] == p["package"])
    print(p["processor"], ",".join(map(str, cores)), ",".join(map(str, packages)), p["node"])
' <<<"$svc_out"
}

velmosvc -topology -json
expect_eq "-topology -json exits with 0" 0 "$svc_rc"
check "-topology -json parses" json_parses
expect_eq "-topology -json agrees with lscpu on processors, cores, packages and nodes" "$(from_lscpu)" "$(from_json)"
cores=$(lscpu -p=CORE,SOCKET | grep -v '^#' | sort -u | wc -l)
cpus=$(lscpu -p=CPU | grep -vc '^#')
expect_eq "-topology -json counts lscpu's cores" "$cores" \
  "$(python3 -c 'import json, sys; print(json.load(sys.stdin)["cores"])' <<<"$svc_out")"
expect_eq "-topology -json lists five presets" 5 \
  "$(python3 -c 'import json, sys; print(len(json.load(sys.stdin)["presets"]))' <<<"$svc_out")"

velmosvc -topology
expect_eq "-topology exits with 0" 0 "$svc_rc"
expect_eq "-topology's first line counts lscpu's processors and cores" "$cpus logical processors, $cores cores" \
  "$(svc_body | head -n1 | cut -d, -f1-2)"
expect_eq "-topology has one row per processor" "$cpus" "$(svc_body | grep -cE '^ +[0-9]+ +[0-9]+ ')"
check "-topology lists the presets" grep -q '^Presets (masks of processor group 0):$' <<<"$svc_out"

velmosvc -topology -xml
expect_eq "-topology with an unknown option" "Unknown option -xml: use -topology or -topology -json.:87" \
  "$(svc_body):$svc_rc"
