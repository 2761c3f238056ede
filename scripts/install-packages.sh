#!/usr/bin/env bash
# Installs the Debian packages that building, testing and packaging tevrol
# need, those that are missing only. apt-get runs as root: directly when the
# script is run as root, else through sudo.
#
#   scripts/install-packages.sh
#
# The command line needs the first line of packages alone; the tests need
# libgtest-dev, python3-jsonschema to check every JSON file against
# doc/tevrol.schema.json, and tabix (bgzip, tabix) to index the scans' test
# data. clang is for the fuzzing step of .ci/run alone:
# where it cannot be installed, the rest are. The r- packages build and check
# the R package, the other python3- ones the Python package (matplotlib for
# its plots, distributed for its scans over a Dask cluster).
set -euo pipefail

packages=(
  g++ cmake make pkg-config nlohmann-json3-dev zlib1g-dev libhts-dev
  libgtest-dev python3-jsonschema tabix
  clang
  r-base-dev r-cran-rcpp r-cran-testthat r-cran-jsonlite
  python3-dev python3-venv python3-pip python3-pybind11 python3-numpy python3-pandas
  python3-setuptools python3-wheel python3-pytest python3-matplotlib python3-distributed
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' ||
    missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "== All ${#packages[@]} Debian packages are installed =="
  exit 0
fi

as_root=()
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-packages.sh: run as root, or install sudo, to install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
apt_get() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

echo "== Installing ${missing[*]} =="
apt_get update
if ! apt_get install -y "${missing[@]}"; then
  # clang may be unavailable: then the rest on their own.
  required=()
  for package in "${missing[@]}"; do [ "$package" = clang ] || required+=("$package"); done
  [ "${#required[@]}" -eq 0 ] || apt_get install -y "${required[@]}"
fi
