#!/usr/bin/env bash
# Keeps dependencies pointing down: every #include "<folder>/..." in src/<layer>/ must name the
# layer itself or one below it, and only ui and app may include Qt. Prints each offending line
# and exits 1 when there is one.
#   ui, cli -> workspace -> runs -> engine -> (usb, serial, image) -> (protocol, settings)
#   -> (common, platform);  sim -> (usb, image) and below;  app -> everything
set -u
cd "$(dirname "$0")/../src" || exit 2

declare -A below=(
  [common]=""
  [platform]="common"
  [settings]="common platform"
  [protocol]="common platform"
  [image]="settings common platform"
  [usb]="protocol common platform"
  [serial]="protocol common platform"
  [engine]="usb serial image protocol settings common platform"
  [runs]="engine usb serial image protocol settings common platform"
  [workspace]="runs engine usb serial image protocol settings common platform"
  [cli]="workspace runs engine usb serial image protocol settings common platform"
  [ui]="workspace runs engine usb serial image protocol settings common platform"
  [sim]="usb serial image protocol settings common platform"
  [app]="ui cli sim workspace runs engine usb serial image protocol settings common platform"
)
qt_allowed=" ui app "

status=0
for layer_dir in */; do
  layer=${layer_dir%/}
  if [[ ! -v below[$layer] ]]; then
    echo "src/$layer: a folder the layer order does not know (add it to scripts/check-layers.sh)"
    status=1
    continue
  fi
  allowed=" $layer ${below[$layer]} "
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1/' <<<"$text")
    if [[ $allowed != *" $target "* ]]; then
      echo "src/$file:$line: $layer may not include $target: $text"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$layer" || true)
  if [[ $qt_allowed != *" $layer "* ]]; then
    while IFS= read -r hit; do
      echo "src/$hit: only ui and app may include Qt"
      status=1
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q[A-Za-z]*>' "$layer" || true)
  fi
done
exit $status
