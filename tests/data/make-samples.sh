#!/usr/bin/env bash
# Regenerates the committed standard-format samples with ffmpeg, and the
# oracle answers (ffprobe packet lists) beside them. The suite needs neither tool.
set -euo pipefail
cd "$(dirname "$0")"

# H.264 Annex B elementary stream: 352x288, 25 fps, 4 s, a key frame every 25 frames,
# no B frames, an access unit delimiter before every picture.
ffmpeg -y -loglevel error -f lavfi -i testsrc=size=352x288:rate=25 -t 4 \
  -c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p \
  -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -x264-params aud=1 \
  -bsf:v h264_metadata=aud=insert -f h264 sample_352x288_25fps.h264

# G.711 A-law, 8000 Hz mono, 4 s (320 bytes per 40 ms frame).
ffmpeg -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=8000 -t 4 \
  -c:a pcm_alaw -f alaw sample_8k_mono.alaw

# Oracle: one line per packet, as ffprobe orders the fields: size, position, flags (K = key).
ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of csv=p=0 \
  sample_352x288_25fps.h264 > sample_352x288_25fps.h264.packets.csv

# Samples of the elementary-stream parsers, one script each.
for part in make-samples.d/*.sh; do
  [ -e "$part" ] && bash "$part"
done
