#!/usr/bin/env bash
# pinpadfix-cli --report --html opened in a real browser (headless Chromium): the page made
# from a share of fixture records (three shops over three days, a collector's file among
# them, and records holding markup, script and javascript: links in their texts) must draw
# its four charts (canvases painted, and what they show equal to the text report's numbers),
# show the hostile texts as text, run nothing but its own scripts (no policy violation on
# the page or in the browser's console), and keep a screenshot in OUTDIR. A copy of the page
# with a script, an event handler and an image put in by hand then checks that the page's
# policy really refuses them and that the console says so.
#
#   tests/report_page_browser.sh PINPADFIX_CLI OUTDIR [wine]
#
# With "wine", PINPADFIX_CLI is pinpadfix-cli.exe, run under Wine (in the prefix that
# scripts/windows.sh prepares) and given its paths on Wine's drive Z:.
# Exit 77 (ctest's skip) when no Chromium is installed (scripts/test.sh installs Debian's).
set -euo pipefail
cli=$1
outdir=$2
runner=${3:-}
if [[ $runner == wine ]] && ! command -v wine >/dev/null; then
  echo "SKIP: no wine (scripts/windows.sh installs it)"
  exit 77
fi
# A path as the program under test names it.
path() { if [[ $runner == wine ]]; then echo "Z:$1"; else echo "$1"; fi; }
report() { if [[ $runner == wine ]]; then wine "$cli" "$@" </dev/null; else "$cli" "$@"; fi; }
browser=${PINPADFIX_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [[ -z $browser ]]; then
  echo "SKIP: no chromium on PATH (scripts/test.sh installs Debian's package chromium)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/share/loja2" "$outdir"

python3 - "$work/share" <<'EOF'
import json, sys
share = sys.argv[1]
def record(day, hour, machine, outcome, motivo, version="v4.30y", model="VX810;", port="/dev/ttyUSB0", falha=""):
    r = {"inicio": f"2027-01-0{day}T{hour:02d}:10:00-03:00", "porta": port, "descricao_porta": "",
         "fabricante": "VERIFONE", "modelo": model, "versao": version, "identificacao": "",
         "resultado": outcome, "motivo": motivo, "bytes_confirmados": 0, "segundos": 9.5, "falha": falha,
         "versao_programa": "1.0", "sha256_pacote": "", "maquina": machine, "interface": "bancada"}
    return json.dumps(r, ensure_ascii=False)
ran = "document.documentElement.setAttribute('data-ran','%s')"
lines = {"LOJA01.jsonl": [], "loja2/LOJA02.jsonl": []}
for day in (2, 3, 4):
    for hour in range(8, 8 + day + 2):
        lines["LOJA01.jsonl"].append(record(day, hour, "LOJA01-CX%d" % (hour % 3 + 1), "corrigido", "corrigido"))
    lines["LOJA01.jsonl"].append(record(day, 18, "LOJA01-CX1", "já corrigido", "já corrigido", version="v4.30z"))
    lines["loja2/LOJA02.jsonl"].append(record(day, 9, "LOJA02-CX1", "falha na carga", "falha na carga",
                                              falha="A carga parou no bloco 140.\nO pinpad não respondeu."))
    lines["loja2/LOJA02.jsonl"].append(record(day, 10, "LOJA02-CX2", "interrompido", "pinpad não encontrado",
                                              version="", model=""))
    lines["loja2/LOJA02.jsonl"].append(record(day, 11, "LOJA02-CX2", "corrigido", "corrigido", version="v4.30x"))
hostile = [
    record(4, 12, "\"><img src=x onerror=\"" + ran % "img" + "\">", "falha na carga", "falha na carga",
           falha="</script><script>" + ran % "script" + "</script>"),
    record(4, 13, "LOJA03", "interrompido", "<b onmouseover=\"" + ran % "motivo" + "\">modelo errado</b>",
           model="<a href=\"javascript:" + ran % "link" + "\">VX810</a>", port="javascript:" + ran % "port"),
]
lines["loja2/LOJA02.jsonl"] += hostile
for name, records in lines.items():
    with open(f"{share}/{name}", "w", encoding="utf-8") as f:
        f.write("\n".join(records) + "\n")
# A collector's file: one of our entries, and another program's line.
entry = json.loads(record(4, 14, "LOJA03", "corrigido", "corrigido"))
payload = json.dumps({"msg": "Pinpad corrigido", **entry}, ensure_ascii=True)
with open(f"{share}/syslog", "w") as f:
    f.write("Jan  4 14:10:01 loja03 CRON[77]: (root) CMD (true)\n")
    f.write(f"Jan  4 14:10:02 loja03 pinpadfix[812]: @cee:{payload}\n")
EOF

COLUMNS=80 report --report "$(path "$work/share")" --html "$(path "$outdir/report-page.html")" |
  tr -d '\r' >"$work/report.txt"

# Chromium as the machine's notes say a test must start it: no background connections, a
# profile of its own, and no sandbox only as root (it refuses to start as root with one).
browse() {  # PAGE DOM LOG [SCREENSHOT]
  local profile flags
  profile=$(mktemp -d "$work/profile.XXXXXX")
  flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
         --disable-component-update --disable-sync "--user-data-dir=$profile" --enable-logging=stderr --v=0
         --window-size=1280,2300)
  if [[ $(id -u) == 0 ]]; then flags+=(--no-sandbox); fi
  if [[ -n ${4:-} ]]; then
    timeout 120 "$browser" "${flags[@]}" "--screenshot=$4" "file://$1" >/dev/null 2>>"$3"
  fi
  timeout 120 "$browser" "${flags[@]}" --dump-dom "file://$1" >"$2" 2>>"$3"
}

browse "$outdir/report-page.html" "$work/dom.html" "$work/console.log" "$outdir/report-page.png"
[[ -s $outdir/report-page.png ]] || { echo "FAIL: no screenshot"; exit 1; }

# The same page with a script, an inline handler and an image put into its body.
sed 's|<h1>|<script>document.documentElement.setAttribute("data-ran","injected")</script><img src=x onerror="document.documentElement.setAttribute(\x27data-ran\x27,\x27handler\x27)"><h1>|' \
  "$outdir/report-page.html" >"$work/injected.html"
browse "$work/injected.html" "$work/injected-dom.html" "$work/injected-console.log"

python3 - "$work" <<'EOF'
import html.parser, json, re, sys
work = sys.argv[1]
failures = []
checks = 0
def check(ok, what):
    global checks
    checks += 1
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)

class Dom(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.root = {}; self.canvases = {}; self.tags = {}; self.tables = {}; self.title = None
        self.links = []; self.headings = []; self.cell = None; self.row = None; self.heading = None; self.text = []
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags[tag] = self.tags.get(tag, 0) + 1
        if tag == "html": self.root = attrs
        if tag == "canvas": self.canvases[attrs.get("id")] = attrs
        if tag == "a": self.links.append(attrs)
        if tag == "h2": self.heading = ""
        if tag == "table": self.tables[self.title] = []
        if tag == "tr": self.row = []
        if tag in ("td", "th"): self.cell = ""
    def handle_endtag(self, tag):
        if tag == "h2": self.title, self.heading = self.heading, None; self.headings.append(self.title)
        if tag in ("td", "th") and self.row is not None: self.row.append(self.cell); self.cell = None
        if tag == "tr" and self.title in self.tables: self.tables[self.title].append(self.row); self.row = None
    def handle_data(self, data):
        self.text.append(data)
        if self.heading is not None: self.heading += data
        if self.cell is not None: self.cell += data

def parse(path):
    dom = Dom()
    dom.feed(open(path, encoding="utf-8").read())
    return dom

dom = parse(f"{work}/dom.html")
report = open(f"{work}/report.txt", encoding="utf-8").read()
console = open(f"{work}/console.log", encoding="utf-8", errors="replace").read()

check(dom.root.get("data-page") == "pronta", "the page's script ran to its end")
check(dom.root.get("data-csp-violations") == "", "no policy violation on the page: %r" % dom.root.get("data-csp-violations"))
check("Content Security Policy" not in console and "Refused to" not in console, "no policy violation in the console")
check("data-ran" not in dom.root, "nothing from the records ran: %r" % dom.root.get("data-ran"))
check(dom.tags.get("img", 0) == 0, "no image element")
check(dom.links == [], "no link element")
check(dom.tags.get("script") == 3, "only the page's two scripts and its data block")
text = "".join(dom.text)
for hostile in ["\"><img src=x onerror=\"", "</script><script>", "javascript:document", "<b onmouseover="]:
    check(hostile in text, "shown as text: %s" % hostile)

# The charts are drawn: each canvas painted, what it shows given by the page's script.
for name in ["grafico-dias", "grafico-motivos", "grafico-maquinas", "grafico-versoes"]:
    canvas = dom.canvases.get(name, {})
    check(int(canvas.get("data-pixels", "0")) > 5000, "%s painted (%s pixels)" % (name, canvas.get("data-pixels")))
series = {n: json.loads(dom.canvases[n]["data-series"]) for n in dom.canvases}
bars = {n: json.loads(dom.canvases[n]["data-bars"]) for n in dom.canvases}

# The same numbers as the text report: its headline's line for each kind of run.
head = re.search(r"Relatório: (\d+) execuções em (\d+) máquinas", report)
kinds = {}
for name, pattern in [("corrigido", r"pinpads? corrigidos?$"), ("já corrigido", r"pinpads? já corrigidos?$"),
                      ("falha", r"falhas? \(pinpad"), ("sem pinpad", r"execuç\S+ sem pinpad")]:
    found = re.search(r"^ +(\d+) " + pattern, report, re.M)
    check(found is not None, "the text report's headline counts %s" % name)
    if found and int(found.group(1)) > 0:
        kinds[name] = int(found.group(1))
check(head is not None and sum(series["grafico-dias"].values()) == int(head.group(1)),
      "runs per day add up to the report's runs (%s)" % (head and head.group(1)))
check(series["grafico-dias"] == kinds, "runs by kind: %s = %s" % (series["grafico-dias"], kinds))
check(sum(series["grafico-motivos"].values()) == kinds.get("falha", 0), "failures by motivo add up to the failures")
pinpads = sum(v for k, v in kinds.items() if k != "sem pinpad")
check(sum(series["grafico-versoes"].values()) == pinpads, "versions found add up to the pinpads found")

def text_table(title):
    block = report.split("\n" + title + "\n", 1)[1].split("\n\n", 1)[0].splitlines()
    return [line.split() for line in block[1:]]
day_rows = {row[0]: row[1:] for row in text_table("Por dia")}
day_bars = {day: str(total) for day, total in bars["grafico-dias"].items()}
check({d: r[-1] for d, r in day_rows.items()} == day_bars, "each day's bar is the text's total: %s" % day_bars)
page_days = {row[0]: row[1:] for row in dom.tables.get("Por dia", [])[1:]}
check(page_days == day_rows, "the page's table by day is the text's")
machine_failures = sorted((int(r[-3]) for r in text_table("Por máquina") if int(r[-3]) > 0), reverse=True)[:10]
check(sorted(bars["grafico-maquinas"].values(), reverse=True) == machine_failures,
      "the ten machines with most failures: %s" % machine_failures)
sections = ["Por motivo", "Por dia", "Por modelo", "Por máquina", "Por versão encontrada (antes da correção)",
            "Falhas, por motivo", "Corrigidos sem verificação", "Linhas malformadas"]
missing = [t for t in sections if "\n" + t + "\n" not in report or t not in dom.headings]
check(not missing, "the text report's tables and lists are on the page (missing: %s)" % missing)

injected = parse(f"{work}/injected-dom.html")
injected_console = open(f"{work}/injected-console.log", encoding="utf-8", errors="replace").read()
check("data-ran" not in injected.root, "a script put into the page does not run")
violations = injected.root.get("data-csp-violations", "")
check("script-src-elem" in violations and "script-src-attr" in violations and "img-src" in violations,
      "the page records what its policy refused: %r" % violations)
check(injected_console.count("Content Security Policy") >= 3, "the console reports each refusal")
print("%d passed, %d failed" % (checks - len(failures), len(failures)))
sys.exit(1 if failures else 0)
EOF
