#!/usr/bin/env bash
# The lint gate of `make test` (and so of CI); `make lint` runs it alone. Needs a configured
# build directory (compile_commands.json and the layer records), given as $1 (default build);
# further arguments pick steps by name (format layers catches tidy web), all by default.
#   1. clang-format: every C++ file of src, tests, fakes, bench, tools and fuzz as .clang-format says;
#   2. layers: one folder per library (norvane_<name> is src/<name>), and every include between
#      src folders goes to a layer the including layer links;
#   3. empty catch blocks: a catch either does something or says in a comment why it does not;
#   4. clang-tidy (.clang-tidy) on every source of src;
#   5. the web part's own lint, once web/package.json has a "lint" script.
# Every chosen step runs; the script fails if any of them found something.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
shift || true
steps=" ${*:-format layers catches tidy web} "
JOBS=${JOBS:-3}
failed=()
want() { [[ $steps == *" $1 "* ]]; }

mapfile -t cxx_files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'fakes/*.cpp' \
  'fakes/*.hpp' 'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp')

# ---- 1. formatting ------------------------------------------------------------------------------
if want format; then
  echo "lint: clang-format (${#cxx_files[@]} files)"
  if ! printf '%s\0' "${cxx_files[@]}" | xargs -0 -n 20 -P "$JOBS" clang-format --dry-run -Werror; then
    failed+=("clang-format (fix with: clang-format -i <file>)")
  fi
fi

# ---- 2. layers ----------------------------------------------------------------------------------
# build/layers/norvane_<name>.txt (written by norvane_library in CMakeLists.txt) lists a layer's
# files and the layers it links. Each layer is one folder, src/<name>, holding that layer only, so
# that a file's folder names its layer. A layer may include its own files, those of the layers it
# links, and those the linked layers expose in turn (their PUBLIC links). The build enforces the
# same rule (each layer's include root holds only its own folder and those of what it links);
# this check names the file and the missing link.
layer_check() {
  local records=("$BUILD"/layers/norvane_*.txt)
  if [[ ! -e ${records[0]} ]]; then
    echo "no layer records in $BUILD/layers: configure the build first" >&2
    return 1
  fi
  declare -A layer_of public private
  local rec lib kind value
  for rec in "${records[@]}"; do
    lib=$(basename "$rec" .txt)
    while read -r kind value; do
      case $kind in
        public) public[$lib]+=" $value" ;;
        private) private[$lib]+=" $value" ;;
        file) layer_of[$value]=$lib ;;
      esac
    done <"$rec"
  done

  local status=0 file
  for file in "${!layer_of[@]}"; do
    lib=${layer_of[$file]}
    if [[ $file != "src/${lib#norvane_}/"* ]]; then
      echo "$file: a file of $lib outside src/${lib#norvane_}/ (one folder per library)" >&2
      status=1
    fi
  done

  # What a layer's files may include: itself, its links, and the PUBLIC links below those.
  declare -A allowed
  local todo next seen
  for lib in "${!public[@]}" "${!private[@]}" $(printf '%s\n' "${layer_of[@]}" | sort -u); do
    [[ -n ${allowed[$lib]:-} ]] && continue
    seen=" $lib "
    todo="${public[$lib]:-} ${private[$lib]:-}"
    while [[ -n ${todo// /} ]]; do
      next=""
      for value in $todo; do
        [[ $seen == *" $value "* ]] && continue
        seen+="$value "
        next+=" ${public[$value]:-}"
      done
      todo=$next
    done
    allowed[$lib]=$seen
  done

  local inc target
  for file in "${!layer_of[@]}"; do
    lib=${layer_of[$file]}
    while read -r inc; do
      target=${layer_of[src/$inc]:-}
      [[ -z $target ]] && continue
      if [[ ${allowed[$lib]} != *" $target "* ]]; then
        echo "$file: includes $inc of $target, which $lib does not link" >&2
        status=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
  return $status
}
if want layers; then
  echo "lint: layers"
  layer_check || failed+=("layers (link the layer in its CMakeLists.txt, or move the code)")
fi

# ---- 3. empty catch blocks ----------------------------------------------------------------------
# A C++ catch follows the closing brace of its try or of the previous catch; its body may not be
# empty (a comment saying why nothing is done counts as a body).
if want catches; then
  echo "lint: empty catch blocks"
  empty_catches=$(printf '%s\0' "${cxx_files[@]}" | xargs -0 perl -0777 -ne '
    while (/\}\s*catch\s*\(([^()]*(?:\([^()]*\))?[^()]*)\)\s*\{\s*\}/g) {
      my $line = (substr($_, 0, $-[0]) =~ tr/\n//) + 1;
      print "$ARGV:$line: empty catch ($1): log, or say in a comment why nothing is done\n";
    }')
  if [[ -n $empty_catches ]]; then
    echo "$empty_catches" >&2
    failed+=("empty catch blocks")
  fi
fi

# ---- 4. clang-tidy ------------------------------------------------------------------------------
if ! want tidy; then
  :
elif [[ ! -f $BUILD/compile_commands.json ]]; then
  echo "no $BUILD/compile_commands.json: configure the build first" >&2
  failed+=("clang-tidy")
else
  echo "lint: clang-tidy"
  mapfile -t tidy_files < <(git ls-files -- 'src/*.cpp')
  # g++-only warning options in the compile commands are not clang-tidy's business.
  if ! printf '%s\0' "${tidy_files[@]}" | xargs -0 -n 4 -P "$JOBS" clang-tidy -p "$BUILD" --quiet \
    --extra-arg=-Wno-unknown-warning-option 2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2); then
    failed+=("clang-tidy")
  fi
fi

# ---- 5. the web part ----------------------------------------------------------------------------
if want web && [[ -f web/package.json ]] && grep -q '"lint"[[:space:]]*:' web/package.json; then
  echo "lint: web"
  (cd web && npm run --silent lint) || failed+=("web lint")
fi

if ((${#failed[@]})); then
  printf 'lint failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "lint: clean"
