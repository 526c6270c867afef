#!/usr/bin/env bash
# Regenerates the small standard-format files the jqfs tests read: the first
# frames of the committed H.264 sample in an MPEG-2 transport stream and in an
# MPEG-2 program stream. The plug-in recognises both and indexes neither.
set -euo pipefail
cd "$(dirname "$0")"
sample=../sample_352x288_25fps.h264
ffmpeg -v error -y -f h264 -i "$sample" -frames:v 5 -c copy -f mpegts short.ts
ffmpeg -v error -y -f h264 -i "$sample" -frames:v 5 -c copy -f mpeg short.mpg
