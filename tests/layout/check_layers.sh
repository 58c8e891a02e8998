#!/usr/bin/env bash
# Each folder of src/ includes only itself and the folders beneath it:
# app -> native_win -> quotes, backend -> main -> platform -> util.
# build_config.h is the build's generated configuration, open to all.
set -u
cd "$(dirname "$0")/../../src" || exit 2
declare -A allowed=(
  [util]="util"
  [platform]="platform util"
  [main]="main platform util"
  [quotes]="quotes main platform util"
  [backend]="backend main platform util"
  [native_win]="native_win quotes main platform util"
  [app]="app native_win quotes backend main platform util"
)
bad=0
for dir in */; do
  dir=${dir%/}
  if [ -z "${allowed[$dir]+x}" ]; then
    echo "src/$dir: a folder with no place in the layers"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    target=$(sed -E 's/.*#include "([^"]*)".*/\1/' <<<"${hit#*:}")
    [ "$target" = build_config.h ] && continue
    top=${target%%/*}
    [ "$top" = "$target" ] && top=$dir  # a file beside it
    if [[ " ${allowed[$dir]} " != *" $top "* ]]; then
      echo "src/$file includes \"$target\", above its layer"
      bad=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' "$dir" | sed -E 's/^([^:]*):[0-9]+:/\1:/')
done
[ $bad -eq 0 ] && echo "every include stays within its layer"
exit $bad
