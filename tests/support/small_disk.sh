#!/usr/bin/env bash
# small_disk.sh mount|unmount FOLDER [SIZE]: a small tmpfs at FOLDER for the disk-full
# tests, marked by the file "small-disk" inside it. Where mounting is not permitted the
# folder stays an ordinary one without the marker, and those tests skip.
set -euo pipefail
action=$1
folder=$2
size=${3:-4m}

case $action in
  mount)
    mkdir -p "$folder"
    if mountpoint -q "$folder"; then umount "$folder"; fi
    rm -f "$folder/small-disk"
    if mount -t tmpfs -o "size=$size,mode=0755" onefile-small-disk "$folder" 2>/dev/null; then
      touch "$folder/small-disk"
      echo "small disk: a $size tmpfs at $folder"
    else
      echo "small disk: mounting a tmpfs is not permitted here, so the disk-full tests skip"
    fi
    ;;
  unmount)
    if mountpoint -q "$folder"; then umount "$folder"; fi
    ;;
  *)
    echo "usage: small_disk.sh mount|unmount FOLDER [SIZE]" >&2
    exit 2
    ;;
esac
