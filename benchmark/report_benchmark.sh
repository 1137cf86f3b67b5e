#!/usr/bin/env bash
# Benchmark of pinpadfix-cli --report over a chain's share: 200 MB of record lines in 100
# files (one per PC), as the bench and the window write them, some failed and some not
# verified. Prints the wall time and the peak memory (resident set) of the text report and
# of the CSV. Then the same size where every line has a result and a machine of its own,
# and a million short lines each naming a machine of its own: what the report holds is
# bounded whatever the keys, and the figures show what they cost. It measures; it asserts
# nothing.
#
#   benchmark/report_benchmark.sh [build-dir] [megabytes] [machines]
#   (defaults: build, 200, 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
megabytes=${2:-200}
machines=${3:-1000000}
if [ ! -x "$build/pinpadfix-cli" ]; then
  cmake --preset default >/dev/null && cmake --build --preset default --target pinpadfix-cli >/dev/null
fi
cli=$(cd "$build" && pwd)/pinpadfix-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Lines of about 560 bytes; each file gets its share of the total.
files=100
lines_per_file=$((megabytes * 1000 * 1000 / 560 / files))
make_share() {
  local folder=$1 distinct=$2
  mkdir -p "$folder"
  awk -v files="$files" -v per="$lines_per_file" -v folder="$folder" -v distinct="$distinct" 'BEGIN {
    id = "VERIFONE            VX810; 1234567890123456789012345678901234567v4.30y00000000000000"
    sha = "3c1247f948f5b808e1ab5b0f53140fe447bdf93007b1c6f9ecfc0194b36fae92"
    n = 0
    for (f = 1; f <= files; f++) {
      file = sprintf("%s/PDV%03d.jsonl", folder, f)
      for (i = 1; i <= per; i++) {
        n++
        machine = sprintf("PDV%03d", f)
        outcome = "corrigido"; failure = ""; check = ",\"verificacao\":\"verificado: v4.30z\""
        if (n % 10 == 0) { outcome = "falha na carga"; failure = "Não foi possível atualizar o pinpad. Por favor, verifique se ele está ligado e tente novamente"; check = "" }
        else if (n % 25 == 0) { check = ",\"verificacao\":\"não voltou\"" }
        if (distinct) { outcome = "resultado " n; machine = "PC" n }
        printf "{\"inicio\":\"2026-12-%02dT10:%02d:%02d-03:00\",\"porta\":\"/dev/ttyUSB0\",\"descricao_porta\":\"FTDI FT232R USB UART, ftdi_sio, USB 0403:6001, nº de série A50285BI\",\"fabricante\":\"VERIFONE\",\"modelo\":\"VX8%d0;\",\"versao\":\"v4.30y\",\"identificacao\":\"%s\",\"resultado\":\"%s\",\"bytes_confirmados\":365537,\"segundos\":9.412,\"falha\":\"%s\",\"versao_programa\":\"1.4.0\",\"sha256_pacote\":\"%s\",\"maquina\":\"%s\",\"interface\":\"bancada\"%s}\n",
               1 + n % 28, n % 60, n % 60, n % 2, id, outcome, failure, sha, machine, check > file
      }
      close(file)
    }
  }'
}

# Wall time and peak resident memory of one report; its output is thrown away.
measure() {
  local label=$1; shift
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time" "$cli" "$@" >/dev/null 2>"$work/err" || true
    awk -v label="$label" '{ printf "%-44s %6.2f s, peak memory %6.1f MB\n", label, $1, $2 / 1024 }' "$work/time"
  else
    local start end
    start=$(date +%s.%N)
    "$cli" "$@" >/dev/null 2>"$work/err" || true
    end=$(date +%s.%N)
    awk -v label="$label" -v s="$start" -v e="$end" 'BEGIN { printf "%-44s %6.2f s, peak memory not measured (no GNU time)\n", label, e - s }'
  fi
}

echo "pinpadfix --report benchmark on $(uname -srm), $(nproc) cores"
make_share "$work/share" 0
size=$(du -sm "$work/share" | cut -f1)
records=$(cat "$work/share"/*.jsonl | wc -l)
echo "share: $size MB, $records record lines in $files files"
measure "--report (text)" --report "$work/share"
measure "--report --csv" --report "$work/share" --csv
rm -rf "$work/share"
make_share "$work/distinct" 1
echo "share: $(du -sm "$work/distinct" | cut -f1) MB, every line its own result and machine"
measure "--report (text), distinct keys" --report "$work/distinct"
measure "--report --csv, distinct keys" --report "$work/distinct" --csv
rm -rf "$work/distinct"
mkdir -p "$work/machines"
awk -v n="$machines" 'BEGIN { for (i = 1; i <= n; i++)
  printf "{\"inicio\":\"2026-12-15T10:00:00-03:00\",\"resultado\":\"corrigido\",\"maquina\":\"PC-%07d\"}\n", i }' \
  >"$work/machines/all.jsonl"
echo "share: $(du -sm "$work/machines" | cut -f1) MB, $machines lines each naming a machine of its own"
measure "--report (text), distinct machines" --report "$work/machines"
measure "--report --csv, distinct machines" --report "$work/machines" --csv
