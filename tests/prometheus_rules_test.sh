#!/usr/bin/env bash
# The Prometheus rules (tools/prometheus/vemra.rules.yml) checked and tested by promtool, on
# series taken from the metrics files that real soaks wrote against the simulator: a bay that
# passes, one whose repeater never answers, one whose port goes away and stays away, and one
# whose soak is killed. Each file's series become promtool's input as node_exporter would serve
# them (instance, job), growing minute by minute as such a bay's would; the alerts each must
# raise, and only those, and the shelf's recording rules are then evaluated after 20 minutes.
#   tests/prometheus_rules_test.sh SOURCE_DIR VEMRA_SOAK VEMRA_REPEATER
set -uo pipefail
source_dir=$(cd "$1" && pwd)
soak=$2
repeater=$3
rules=$source_dir/tools/prometheus/vemra.rules.yml
source "$(dirname "$0")/support/script_checks.sh"

started=()
stop_started() { # ends what this script started, by PID
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$scratch"
}
trap stop_started EXIT

out=$(promtool check rules "$rules" 2>&1) || fail "promtool check rules: $out"
echo "$out" | tail -n 1

# The simulators: COM2 answers, COM3 never does, COM4 hangs up after a second and stays away,
# COM5 answers (its soak is killed).
"$repeater" --dir "$scratch" --port COM2,COM5 >/dev/null 2>&1 &
started+=($!)
"$repeater" --dir "$scratch" --port COM3 --mute-every 1 >/dev/null 2>&1 &
started+=($!)
"$repeater" --dir "$scratch" --port COM4 --hangup-after 1s --return-after 1h >/dev/null 2>&1 &
started+=($!)
for com in COM2 COM3 COM4 COM5; do
    for _ in $(seq 100); do [ -e "$scratch/$com" ] && break; sleep 0.1; done
done
run_bay() { # BAY COM MORE...: a soak of HELP=0 and INFO=1 writing vemra-soak-BAY.prom
    local bay=$1 com=$2
    shift 2
    "$soak" --dir "$scratch" --port "$com" --name "$bay" --send HELP=0 --send INFO=1 \
        --reply-timeout 0.3 --metrics "$scratch/vemra-soak-$bay.prom" \
        --log "$scratch/$bay.log" "$@" 2>/dev/null &
    started+=($!)
}
run_bay bay1 COM2 --duration 3s
run_bay bay2 COM3 --duration 3s
run_bay bay3 COM4 --duration 3s
run_bay bay4 COM5
killed=${started[-1]}
# Its metrics are rewritten every 10 s: killed once a rewrite says it sent.
for _ in $(seq 300); do
    grep -q 'vemra_commands_sent_total{bay="bay4",command="HELP"} [1-9]' \
        "$scratch/vemra-soak-bay4.prom" 2>/dev/null && break
    sleep 0.1
done
kill -KILL "$killed"
for pid in "${started[@]:3}"; do wait "$pid" 2>/dev/null; done
for bay in bay1 bay2 bay3 bay4; do
    [ -s "$scratch/vemra-soak-$bay.prom" ] || fail "no metrics file of $bay"
done
grep -q 'vemra_run_verdict{bay="bay1"} 0' "$scratch/vemra-soak-bay1.prom" || fail "bay1 did not pass"
grep -q 'vemra_run_verdict{bay="bay2"} 3' "$scratch/vemra-soak-bay2.prom" || fail "bay2 was not silent"
grep -q 'vemra_port_outages_total{bay="bay3"} 1' "$scratch/vemra-soak-bay3.prom" ||
    fail "bay3's port did not go away"
grep -q 'vemra_commands_sent_total{bay="bay4",command="HELP"} [1-9]' "$scratch/vemra-soak-bay4.prom" ||
    fail "bay4 was killed before its metrics said it sent"

# The promtool test: the series, the alerts each bay raises and the shelf's figures.
python3 - "$scratch" "$rules" >"$scratch/test.yml" <<'PY' || fail "the test could not be made"
import re, sys
folder, rules = sys.argv[1], sys.argv[2]
MINUTES = 30
EVAL = 20  # minutes
sample = re.compile(r'^([a-z_]+)\{([^}]*)\} (\S+)$')
grows = {"bay1": "all", "bay2": "all", "bay3": "away", "bay4": "none"}
series, buckets = [], {}
for bay in ("bay1", "bay2", "bay3", "bay4"):
    for line in open(f"{folder}/vemra-soak-{bay}.prom"):
        m = sample.match(line.strip())
        if not m:
            continue
        name, labels, value = m.group(1), m.group(2), float(m.group(3))
        counter = name.endswith("_total") or name.startswith("vemra_reply_first_byte_seconds_")
        growing = counter and (grows[bay] == "all" or
                               (grows[bay] == "away" and name == "vemra_port_away_seconds_total"))
        away = grows[bay] == "away" and name == "vemra_port_away_seconds_total"
        step = (60.0 if away else value) if growing else 0.0
        values = f"{value:g}+{step:g}x{MINUTES}"
        series.append((f'{name}{{{labels},instance="rack1",job="node"}}', values))
        if bay == "bay1" and name == "vemra_reply_first_byte_seconds_bucket":
            le = re.search(r'le="([^"]+)"', labels).group(1)
            buckets[float("inf") if le == "+Inf" else float(le)] = \
                buckets.get(float("inf") if le == "+Inf" else float(le), 0.0) + value
    # The file's time: rewritten every minute, but the killed soak's, left at its fifth.
    mtime = "0+60x5 300x25" if bay == "bay4" else f"0+60x{MINUTES}"
    series.append((f'node_textfile_mtime_seconds{{file="vemra-soak-{bay}.prom",instance="rack1",job="node"}}', mtime))

def quantile(q):
    # histogram_quantile as Prometheus works it out, over the rates of bay1's buckets (the only
    # ones that grow): each grows by its value a minute, so its rate over 5m is 5 values a 300 s.
    bounds = sorted(buckets)
    rates = {le: buckets[le] * 5 / 300 for le in bounds}
    rank = q * rates[float("inf")]
    for i, upper in enumerate(bounds):
        if rates[upper] >= rank:
            if upper == float("inf"):
                return bounds[i - 1]
            start, count = 0.0, rates[upper]
            if i > 0:
                start = bounds[i - 1]
                count -= rates[bounds[i - 1]]
                rank -= rates[bounds[i - 1]]
            return start + (upper - start) * (rank / count)

def alert(name, bay_or_file, summary, description, severity, job=True, **labels):
    lines = [f"          - exp_labels:", f"              severity: {severity}",
             f"              instance: rack1"] + ([f"              job: node"] if job else [])
    for key, value in labels.items():
        lines.append(f"              {key}: {value}")
    lines += [f"            exp_annotations:",
              f"              summary: \"{summary}\"",
              f"              description: \"{description}\""]
    return "\n".join(lines)

print(f"rule_files:\n  - {rules}\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:")
for name, values in series:
    print(f"      - series: '{name}'\n        values: '{values}'")
print("    alert_rule_test:")
# Every bay whose file's verdict is not 0: the silent one, the one away, and the killed one when
# its last write came before any reply (a busy machine).
failing = {}
for bay in ("bay1", "bay2", "bay3", "bay4"):
    verdict = re.search(rf'vemra_run_verdict\{{bay="{bay}"\}} (\S+)',
                        open(f"{folder}/vemra-soak-{bay}.prom").read()).group(1)
    if verdict != "0":
        failing[bay] = verdict
print(f"      - eval_time: {EVAL}m\n        alertname: VemraBayFailing\n        exp_alerts:")
for bay, verdict in failing.items():
    print(alert("VemraBayFailing", bay, f"Bay {bay} on rack1 fails with verdict {verdict}",
                "Its log and its JUnit suite say why (vemra-soak's exit codes: vemra-soak --help).",
                "ticket", bay=bay))
print(f"      - eval_time: {EVAL}m\n        alertname: VemraBaySilent\n        exp_alerts:")
print(alert("VemraBaySilent", "bay2", "Bay bay2 on rack1 has not answered for 15 minutes",
            "Its repeater takes commands and answers none: look at the repeater, then its line.",
            "page", job=False, bay="bay2"))
print(f"      - eval_time: {EVAL}m\n        alertname: VemraPortAway\n        exp_alerts:")
print(alert("VemraPortAway", "bay3", "The port of bay bay3 on rack1 is away",
            "Commands cannot be sent: the adapter, the device server or the network is gone.",
            "page", bay="bay3"))
print(f"      - eval_time: {EVAL}m\n        alertname: VemraMetricsStale\n        exp_alerts:")
print(alert("VemraMetricsStale", "bay4", "vemra-soak-bay4.prom on rack1 is no longer rewritten",
            "The soak that wrote it has died; its run ended without a verdict. Remove the file of a run that has ended.",
            "page", file="vemra-soak-bay4.prom"))
# Before the killed soak's file has been left for long, and before 15 quiet minutes, neither.
for name in ("VemraMetricsStale", "VemraBaySilent"):
    print(f"      - eval_time: 6m\n        alertname: {name}\n        exp_alerts: []")
print("    promql_expr_test:")
print(f"      - expr: instance:vemra_bays_passing:ratio\n        eval_time: {EVAL}m\n        exp_samples:")
passing = sum(1 for b in ("bay1", "bay2", "bay3", "bay4")
              if re.search(rf'vemra_run_verdict\{{bay="{b}"\}} 0\n', open(f"{folder}/vemra-soak-{b}.prom").read()))
print(f"          - labels: 'instance:vemra_bays_passing:ratio{{instance=\"rack1\"}}'\n            value: {passing / 4:g}")
for q, name in ((0.5, "p50"), (0.95, "p95"), (0.99, "p99")):
    print(f"      - expr: instance:vemra_reply_first_byte_seconds:{name}\n        eval_time: {EVAL}m\n        exp_samples:")
    print(f"          - labels: 'instance:vemra_reply_first_byte_seconds:{name}{{instance=\"rack1\"}}'\n            value: {quantile(q)!r}")
PY
if ! out=$(cd "$scratch" && promtool test rules test.yml 2>&1); then
    fail "promtool test rules"
    echo "$out" | head -n 80
    sed -n '1,12p' "$scratch/test.yml"
fi
[ "$failed" -eq 0 ] && echo "rules: every alert and figure as expected"
exit "$failed"
