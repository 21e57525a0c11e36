#!/usr/bin/env bash
# Installs every missing Debian package and npm module the project needs. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < scripts/packages.txt

# Node.js may come from elsewhere than Debian (with its own npm); take Debian's only when absent.
command -v node > /dev/null || missing+=(nodejs)
command -v npm > /dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm modules of the test tooling, from the lock file (again when the lock file changed).
if [[ -f package-lock.json && ! package-lock.json -ot node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
