#!/usr/bin/env bash
# The device build, tried on the host: reads the Android.bp files, compiles
# every source of every device module for arm64 with the device's defaults and
# the module's own flags, against the stand-in headers, and links each module
# against the arm64 builds of the stand-ins it names in shared_libs. A test-only
# file in a module's sources, a compile error or warning (-Werror), an
# unresolved or a duplicate symbol fails the check.
# Needs aarch64-linux-gnu-g++ (g++-aarch64-linux-gnu, as for ./scripts/arm64.sh);
# the stand-ins come from the arm64 preset's build.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ensure-packages.sh
ensure_packages "to build the arm64 stand-ins" "${ORV_BUILD_PACKAGES[@]}"
ensure_packages "to compile the device modules for arm64" g++-aarch64-linux-gnu python3
root=$PWD
out=build/device-check
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cxx="${DEVICE_CXX:-aarch64-linux-gnu-g++}"
cc="${DEVICE_CC:-aarch64-linux-gnu-gcc}"
command -v "$cxx" >/dev/null || { echo "device-check: $cxx not found (apt-get install g++-aarch64-linux-gnu)" >&2; exit 2; }

rm -rf "$out"
mkdir -p "$out"

# One line per device module: kind, name, then key=value fields with
# space-separated values (sources, flags, include dirs, libraries).
python3 - "$root" >"$out/modules.txt" <<'EOF'
import os, re, sys

root = sys.argv[1]

def tokens(text, path):
    pos = 0
    spec = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:[^"\\]|\\.)*"|[A-Za-z_][A-Za-z0-9_]*|[{}\[\]:,=+]', re.S)
    while pos < len(text):
        m = spec.match(text, pos)
        if not m:
            sys.exit(f"{path}: cannot read at offset {pos}: {text[pos:pos + 20]!r}")
        pos = m.end()
        t = m.group(0)
        if t[0].isspace() or t.startswith(('//', '/*')):
            continue
        yield t

class Parser:
    def __init__(self, text, path):
        self.t = list(tokens(text, path)) + [None]
        self.i = 0
        self.path = path
        self.vars = {}

    def peek(self):
        return self.t[self.i]

    def take(self, want=None):
        t = self.t[self.i]
        if want is not None and t != want:
            sys.exit(f"{self.path}: expected {want!r}, found {t!r}")
        self.i += 1
        return t

    def value(self):
        v = self.single()
        while self.peek() == '+':
            self.take()
            w = self.single()
            v = v + w
        return v

    def single(self):
        t = self.take()
        if t == '[':
            items = []
            while self.peek() != ']':
                items.append(self.value())
                if self.peek() == ',':
                    self.take()
            self.take(']')
            return items
        if t == '{':
            return self.props('}')
        if t.startswith('"'):
            return bytes(t[1:-1], 'utf-8').decode('unicode_escape')
        if t in ('true', 'false'):
            return t == 'true'
        if t in self.vars:
            return self.vars[t]
        sys.exit(f"{self.path}: unknown value {t!r}")

    def props(self, end):
        d = {}
        while self.peek() != end:
            key = self.take()
            self.take(':')
            d[key] = self.value()
            if self.peek() == ',':
                self.take()
        self.take(end)
        return d

    def file(self):
        mods = []
        while self.peek() is not None:
            name = self.take()
            if self.peek() in ('=', '+'):
                op = self.take()
                if op == '+':
                    self.take('=')
                    self.vars[name] = self.vars[name] + self.value()
                else:
                    self.vars[name] = self.value()
            else:
                self.take('{')
                mods.append((name, self.props('}')))
        return mods

def glob_rx(pattern):
    # `**/` any number of folders, `*` within one name.
    rx = ''
    i = 0
    while i < len(pattern):
        if pattern.startswith('**/', i):
            rx += '(?:[^/]+/)*'
            i += 3
        elif pattern[i] == '*':
            rx += '[^/]*'
            i += 1
        else:
            rx += re.escape(pattern[i])
            i += 1
    return re.compile(rx + r'\Z')

def expand(moddir, pattern):
    if '*' not in pattern:
        if not os.path.isfile(os.path.join(moddir, pattern)):
            sys.exit(f"{moddir}: no source {pattern}")
        return [pattern]
    rx = glob_rx(pattern)
    found = []
    for d, dirs, files in os.walk(moddir):
        dirs[:] = [x for x in dirs if not x.startswith('.')]
        for f in files:
            rel = os.path.relpath(os.path.join(d, f), moddir)
            if rx.match(rel):
                found.append(rel)
    return sorted(found)

bps = []
for d, dirs, files in os.walk(root):
    dirs[:] = sorted(x for x in dirs if not x.startswith('.') and
                     os.path.relpath(os.path.join(d, x), root) not in ('build', 'out'))
    if 'Android.bp' in files:
        bps.append(os.path.join(d, 'Android.bp'))

modules = []
headers = {}
for bp in sorted(bps):
    moddir = os.path.dirname(bp)
    for kind, p in Parser(open(bp).read(), os.path.relpath(bp, root)).file():
        p['_dir'] = moddir
        if kind == 'cc_library_headers':
            headers[p['name']] = [os.path.join(moddir, x) for x in p.get('export_include_dirs', [])]
        elif kind in ('cc_binary', 'cc_library_shared', 'cc_library_static', 'cc_library'):
            modules.append((kind, p))

for kind, p in modules:
    moddir = p['_dir']
    excluded = {s for pat in p.get('exclude_srcs', []) for s in expand(moddir, pat)}
    srcs = [s for pat in p.get('srcs', []) for s in expand(moddir, pat) if s not in excluded]
    srcs = [os.path.relpath(os.path.join(moddir, s), root) for s in dict.fromkeys(srcs)]
    incs = [os.path.join(moddir, x) for x in p.get('local_include_dirs', []) + p.get('export_include_dirs', [])]
    incs += [os.path.join(root, x) for x in p.get('include_dirs', [])]
    for h in p.get('header_libs', []):
        if h not in headers:
            sys.exit(f"{p['name']}: header library {h} is not in the tree")
        incs += headers[h]
    fields = {
        'srcs': srcs,
        'cflags': p.get('cflags', []),
        'cppflags': p.get('cppflags', []),
        'conlyflags': p.get('conlyflags', []),
        'incs': [os.path.relpath(x, root) for x in incs],
        'libs': p.get('shared_libs', []) + p.get('static_libs', []),
    }
    print(kind, p['name'], *(f"{k}={','.join(v)}" for k, v in fields.items()))
EOF

# The stand-in libraries the modules link, built for arm64 (CMake targets are
# the library names without "lib").
mapfile -t libs < <(sed -n 's/.* libs=\([^ ]*\).*/\1/p' "$out/modules.txt" | tr ',' '\n' | sort -u | grep .)
targets=()
for l in "${libs[@]}"; do targets+=("${l#lib}"); done
if [ ! -f build/arm64/CMakeCache.txt ]; then
    cmake --preset arm64 >"$out/arm64-configure.log" 2>&1 || { cat "$out/arm64-configure.log"; exit 1; }
fi
cmake --build build/arm64 -j"$jobs" --target "${targets[@]}" >"$out/arm64-build.log" 2>&1 ||
    { tail -30 "$out/arm64-build.log"; echo "device-check: the arm64 stand-ins do not build"; exit 1; }

stand_in_incs=()
for d in platform/*/include; do stand_in_incs+=(-isystem "$d"); done
# The platform build's defaults for device C++ (and C).
device_flags=(-DANDROID -DNDEBUG -O2 -fPIC -fno-exceptions -ffunction-sections -fdata-sections)
cxx_flags=(-std=gnu++17 -fno-rtti)
c_flags=(-std=gnu11)

problems=0
nsrc=0
nmod=0
while read -r kind name fields; do
    nmod=$((nmod + 1))
    declare -A f=()
    for kv in $fields; do f[${kv%%=*}]=${kv#*=}; done
    IFS=, read -r -a srcs <<<"${f[srcs]}"
    IFS=, read -r -a cflags <<<"${f[cflags]}"
    IFS=, read -r -a cppflags <<<"${f[cppflags]}"
    IFS=, read -r -a conlyflags <<<"${f[conlyflags]}"
    IFS=, read -r -a incs <<<"${f[incs]}"
    IFS=, read -r -a mlibs <<<"${f[libs]}"
    inc_flags=()
    for d in "${incs[@]}"; do inc_flags+=(-I"$d"); done
    mkdir -p "$out/$name"
    objs=()
    for s in "${srcs[@]}"; do
        o="$out/$name/$(echo "${s%.*}" | tr '/' '_').o"
        objs+=("$o")
        if [[ $s == *.c ]]; then
            printf '%q ' "$cc" "${device_flags[@]}" "${c_flags[@]}" "${cflags[@]}" "${conlyflags[@]}" \
                "${inc_flags[@]}" "${stand_in_incs[@]}" -c "$s" -o "$o"
        else
            printf '%q ' "$cxx" "${device_flags[@]}" "${cxx_flags[@]}" "${cflags[@]}" "${cppflags[@]}" \
                "${inc_flags[@]}" "${stand_in_incs[@]}" -c "$s" -o "$o"
        fi
        printf '>%q 2>&1\n' "$o.log"
    done >"$out/$name/jobs.txt"
    nsrc=$((nsrc + ${#srcs[@]}))
    # Every source, each with its own log; a failed one leaves no object.
    xargs -P "$jobs" -d '\n' -n 1 bash -c <"$out/$name/jobs.txt" || true
    failed=0
    for i in "${!srcs[@]}"; do
        [ -f "${objs[$i]}" ] && continue
        failed=1
        problems=$((problems + 1))
        echo "FAIL compile $name: ${srcs[$i]}"
        grep -E 'error|warning' "${objs[$i]}.log" | head -5 | sed 's/^/    /'
    done
    [ "$failed" = 0 ] || continue
    lib_dirs=()
    lib_flags=()
    for l in "${mlibs[@]}"; do
        so=$(find build/arm64/platform -name "$l.so" -print -quit)
        [ -n "$so" ] || { echo "FAIL link $name: no arm64 stand-in for $l"; problems=$((problems + 1)); continue; }
        lib_dirs+=(-L"$(dirname "$so")" -Wl,-rpath-link,"$(dirname "$so")")
        lib_flags+=(-l"${l#lib}")
    done
    # Stand-ins link each other; the linker finds them there too.
    for d in $(find build/arm64/platform -name '*.so' -printf '%h\n' | sort -u); do
        lib_dirs+=(-Wl,-rpath-link,"$d")
    done
    case $kind in
        cc_binary) link=(-o "$out/$name/$name") ;;
        cc_library_shared | cc_library) link=(-shared -Wl,--no-undefined -o "$out/$name/$name.so") ;;
        cc_library_static) link=(-r -nostdlib -o "$out/$name/$name.o") ;;
    esac
    if [ "$kind" = cc_library_static ]; then
        lib_dirs=()
        lib_flags=()
    fi
    if ! "$cxx" "${link[@]}" "${objs[@]}" "${lib_dirs[@]}" "${lib_flags[@]}" -pthread \
            >"$out/$name/link.log" 2>&1; then
        problems=$((problems + 1))
        echo "FAIL link $name:"
        grep -E 'undefined reference|multiple definition|error' "$out/$name/link.log" | sed 's/^/    /' | head -20
    fi
    unset f
done <"$out/modules.txt"

echo "device-check: $nmod modules, $nsrc sources for arm64, $problems problem(s)"
[ "$problems" = 0 ]
