#!/usr/bin/env bash
# Installs what is missing, builds the programs, and runs the bundled study
# (config/config.yaml) with the workflow in build/study: priors, simulations, statistics and
# spectra, reference tables, plots, the leave-one-out model check, the inference on the
# observed data and the report.
# Another study: bash scripts/study.sh [--cores N] [path/to/config.yaml [RUN_FOLDER]]
# Run again with the same arguments, it resumes a run that was stopped or killed (jobs left
# incomplete are run again); while another run is active in the folder, this script's or a
# snakemake started by hand, it refuses to start.
# The programs are those of build/bin, built here, unless the config sets bin_dir: a config
# that names its own programs runs them as they are, neither built nor replaced by build/bin's
# (a relative bin_dir is taken from the run folder, as snakemake takes it).
# A config that the workflow's check refuses is refused before anything is built, with the
# check's own one-line message on standard error and status 1.
# While the study runs, one line on standard error says how far it is (redrawn in place on a
# terminal, a line a minute otherwise), with the pilots and the inference steps as they start.
set -euo pipefail
usage="usage: bash scripts/study.sh [--cores N] [CONFIG [RUN_FOLDER]]"
cores=$(nproc)  # the processors this process may use
if [ "${1:-}" = "--cores" ]; then
  [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "$usage: --cores takes a whole number of at least 1" >&2; exit 2; }
  cores=$2
  shift 2
fi
[ $# -le 2 ] || { echo "$usage" >&2; exit 2; }
# The config and the run folder given are taken from the caller's folder.
repo=$(realpath "$(dirname "$0")/..")
config=${1:-$repo/config/config.yaml}
[ -e "$config" ] || { echo "config file $config: no such file" >&2; exit 1; }
[ -f "$config" ] || { echo "config file $config: not a file" >&2; exit 1; }
config=$(realpath -e "$config")
run=$(realpath -m "${2:-$repo/build/study}")

# Whether the config file sets bin_dir to a folder (null or "" is the workflow's default,
# build/bin). A file that cannot be read as YAML counts as not setting it: the workflow's
# check of the config then says why.
config_sets_bin_dir() {
  timeout 60 /usr/bin/python3 - "$1" <<'EOF'
import sys
try:
    import yaml
    with open(sys.argv[1], encoding="utf-8") as f:
        config = yaml.safe_load(f)
    sys.exit(0 if isinstance(config, dict) and config.get("bin_dir") not in (None, "") else 1)
except Exception:
    sys.exit(1)
EOF
}

# A value as a YAML double-quoted scalar, which snakemake's --config reads back as the very
# same text whatever it holds (a plain one would lose what follows " #", say).
yaml_quoted() {
  local value=${1//\\/\\\\}
  value=${value//\"/\\\"}
  value=${value//$'\n'/\\n}
  value=${value//$'\t'/\\t}
  printf '"%s"' "$value"
}

# Whether the words (a process's command line) are those of snakemake: the program itself,
# or Python running it as a script or a module.
is_snakemake() {
  local program=${1:-} script=${2:-} module=${3:-}
  [ "${program##*/}" != snakemake ] || return 0
  [[ ${program##*/} == python* ]] || return 1
  if [ "$script" = -m ]; then
    [ "$module" = snakemake ]
  else
    [ "${script##*/}" = snakemake ]
  fi
}

# Whether a snakemake process other than this script's works on folder RUN: its working
# folder is RUN (snakemake enters its --directory), or its --directory names RUN.
snakemake_active_in() {
  local run=$1 proc words cwd dir i
  for proc in /proc/[0-9]*; do
    mapfile -d '' -t words 2>/dev/null <"$proc/cmdline" || continue
    is_snakemake "${words[@]}" || continue
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || cwd=
    [ "$cwd" != "$run" ] || return 0
    for i in "${!words[@]}"; do
      case ${words[$i]} in
      --directory | -d) dir=${words[$((i + 1))]:-} ;;
      --directory=*) dir=${words[$i]#--directory=} ;;
      *) continue ;;
      esac
      if [[ $dir != /* ]]; then
        [ -n "$cwd" ] || continue
        dir=$cwd/$dir
      fi
      [ "$(realpath -m -- "$dir")" != "$run" ] || return 0
    done
  done
  return 1
}

# The message of a refusal in snakemake's output, without the name of the exception, the
# file and line it was raised at and the frames that led there; of a Python traceback, its
# last lines, which name the error.
refusal_message() {
  awk '
    /^Traceback \(most recent call last\):$/ { traceback = 1; n = 0; next }
    traceback && /^  / && n == 0 { next }
    traceback { lines[n++] = $0; next }
    /^Creating specified working directory / || /^Unlocking working directory\.$/ { next }
    /^Building DAG of jobs\.\.\.$/ { next }
    /^[A-Za-z_.]*(Error|Exception)( in (rule [^ ]+ in )?file .*, line [0-9]+)?[:.]$/ { next }
    /^  File ".*", line [0-9]+, in / { next }
    { lines[n++] = $0 }
    END { for (i = 0; i < n; i++) print lines[i] }' <<<"$1"
}

cd "$repo"
bash scripts/install-deps.sh
# A config file that snakemake cannot read (not YAML, empty, a list, a key given twice) is
# refused by its file and line: snakemake reads it before the workflow's own check runs, and
# would answer with a traceback.
timeout 60 /usr/bin/python3 workflow/scripts/config_file.py "$config"
snakemake=(/usr/bin/snakemake -s workflow/Snakefile --directory "$run" --configfile "$config")
build=1
if config_sets_bin_dir "$config"; then
  build=0
else
  snakemake+=(--config "bin_dir=$(yaml_quoted "$PWD/build/bin")")
fi

# One run at a time in a folder: the lock is held by this script and snakemake. A chunk
# still running after a kill of snakemake does no harm to the run that resumes: it writes
# in a folder of its own and renames its files into place, the same bytes as the rerun's.
mkdir -p "$run"
exec 9>>"$run/.study.lock"
if ! flock -n 9 || snakemake_active_in "$run"; then
  echo "another run of the study is active in $run; wait for it to end, or stop it first" >&2
  exit 1
fi

# No snakemake runs in the folder, so a lock that snakemake left there is from a run that
# was killed: release it, and run again the jobs that it left incomplete. The unlock reads
# the config as the run does, so a config it refuses is refused here.
if ! output=$("${snakemake[@]}" --unlock --quiet 2>&1); then
  message=$(refusal_message "$output")
  echo "${message:-$output}" >&2
  exit 1
fi
if [ "$build" = 1 ]; then
  # One build at a time, for runs started together in other folders.
  mkdir -p build
  exec 8<build
  flock 8
  cmake -S . -B build
  cmake --build build -j "$cores" --target vorlin spstats kelvar
  exec 8<&-
fi
# snakemake's messages go through progress.py, which shows one line of the run's progress
# (replicates and jobs done, time elapsed and left) and passes on all that snakemake says of
# a failure; the status is snakemake's. Told when snakemake has ended, it stops within
# seconds, even when a job left running holds the messages' FIFO open.
messages=$(mktemp -d)
trap 'rm -rf -- "$messages"' EXIT
mkfifo "$messages/fifo"
/usr/bin/python3 workflow/scripts/progress.py "$run" "$messages/ended" <"$messages/fifo" &
progress=$!
status=0
"${snakemake[@]}" --cores "$cores" --rerun-incomplete --show-failed-logs 2>"$messages/fifo" ||
  status=$?
touch "$messages/ended"
wait "$progress" || true
[ "$status" = 0 ] || exit "$status"
echo "reference tables (one per model): $(echo "$run"/tables/*.tsv)"
echo "spectra (one row per replicate):  $(echo "$run"/spectra/*.tsv)"
echo "plots:                            $(echo "$run"/plots/*.png)"
echo "model check:                      $run/check/confusion.tsv"
echo "summary:                          $run/summary.tsv"
echo "inference:                        $run/inference/"
echo "report:                           $run/report.html"
cat "$run/summary.tsv"
