#!/usr/bin/env bash
# The API reference of the libraries, made by Doxygen from the comments of the headers
# (docs/reference/Doxyfile): build/docs/html/index.html, whose first page is the overview
# docs/reference/overview.md. Fails when a public member of the download or web update unit has
# no documentation, or when Doxygen finds an error in their comments.
#
#   scripts/docs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf build/docs
mkdir -p build/docs/include/norvane
# The version header as the build makes it.
version=$(sed -n 's/^project(norvane_suite VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor patch <<<"$version"
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/" -e "s/@PROJECT_VERSION_MINOR@/$minor/" \
  -e "s/@NV_VERSION_PATCH@/${patch:-0}/" -e "s/@PROJECT_VERSION@/$version/" \
  cmake/nvSuiteVersion.h.in > build/docs/include/norvane/nvSuiteVersion.h
NV_VERSION=$version doxygen docs/reference/Doxyfile
[ -f build/docs/html/index.html ] || { echo "docs: Doxygen wrote no index.html" >&2; exit 1; }

# Of the warnings about download/ and webupdate/, those about public members, and every other
# (a comment Doxygen cannot read). A member is public when the nearest access label above it in
# its class says so, or when its class is a struct or it is at namespace scope.
python3 - build/docs/warnings.log <<'PY'
import re, sys
failures = set()
for line in open(sys.argv[1]):
    m = re.match(r'(.*/src/norvane/(download|webupdate)/[^:]+):(\d+): warning: (.*)', line)
    if not m:
        continue
    path, number, text = m.group(1), int(m.group(3)), m.group(4).strip()
    if 'is not documented' in text:
        source = open(path).read().split('\n')
        access = 'public'
        for above in reversed(source[:number - 1]):
            label = re.match(r'\s*(public|protected|private):', above)
            if label:
                access = label.group(1)
                break
            if re.match(r'(class|struct)\b', above):
                access = 'private' if above.startswith('class') else 'public'
                break
        if access != 'public':
            continue
    failures.add(f'{path.split("/src/")[1]}:{number}: {text}')
for failure in sorted(failures):
    print('docs:', failure)
if failures:
    print(f'docs: {len(failures)} problems in the download and web update units', file=sys.stderr)
    sys.exit(1)
PY
echo "docs: build/docs/html/index.html"
