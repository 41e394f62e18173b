#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the README's picture of a boot, doc/boot.dot, into doc/boot.svg
# with Graphviz (installed when missing; that needs root).
#
#   bash scripts/picture.sh           render
#   bash scripts/picture.sh --check   fail when doc/boot.svg is not what
#                                     doc/boot.dot renders to
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v dot >/dev/null; then
  echo "picture: installing graphviz" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends graphviz >/dev/null
fi
case ${1:-} in
  "") dot -Tsvg doc/boot.dot -o doc/boot.svg ;;
  --check)
    dot -Tsvg doc/boot.dot | cmp -s - doc/boot.svg ||
      { echo "picture: doc/boot.svg is out of date; run bash scripts/picture.sh" >&2; exit 1; } ;;
  *) echo "usage: bash scripts/picture.sh [--check]" >&2; exit 2 ;;
esac
