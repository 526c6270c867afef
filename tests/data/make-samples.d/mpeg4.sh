#!/usr/bin/env bash
# MPEG-4 Visual elementary streams (raw m4v) in tests/data/mpeg4/, a few frames
# each, with ffprobe's answers beside them:
#   <name>.json         stream width, height, r_frame_rate, avg_frame_rate
#   <name>.packets.csv  one line per packet: size, position, flags (K = key)
# ffmpeg's own mpeg4 encoder always writes fixed_vop_rate 0 (variable VOP rate);
# the libxvid encoder writes fixed_vop_rate 1 with the frame duration as the
# fixed increment, so the fixed-rate samples come from it.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p mpeg4

# name, encoder, size, rate, extra encoder options
make_sample() {
  local name=$1 encoder=$2 size=$3 rate=$4
  shift 4
  ffmpeg -y -loglevel error -f lavfi -i "testsrc=size=${size}:rate=${rate}" -frames:v 12 \
    -c:v "$encoder" -g 6 "$@" -fflags +bitexact -flags:v +bitexact -f m4v "mpeg4/${name}.m4v"
  ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate,avg_frame_rate \
    -of json=compact=1 "mpeg4/${name}.m4v" > "mpeg4/${name}.json"
  ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of csv=p=0 \
    "mpeg4/${name}.m4v" > "mpeg4/${name}.packets.csv"
}

# Variable VOP rate, with B-VOPs.
make_sample mpeg4_352x288_25 mpeg4 352x288 25 -bf 2 -q:v 8
make_sample mpeg4_640x480_30000-1001 mpeg4 640x480 30000/1001 -bf 1 -q:v 12
make_sample mpeg4_176x144_15 mpeg4 176x144 15 -bf 0 -q:v 8
# Fixed VOP rate, I- and P-VOPs only.
make_sample xvid_640x480_30000-1001 libxvid 640x480 30000/1001 -bf 0 -q:v 12
make_sample xvid_176x144_15 libxvid 176x144 15 -bf 0 -q:v 8
