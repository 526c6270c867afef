#!/usr/bin/env bash
# ASF files in tests/data/asf/, 2 s each, with ffprobe's answers beside them:
#   <name>.packets.csv  one line per packet: stream index, size, position, flags (K = key);
#                       the position is that of the data packet the packet's last payload is in
#   <name>.json         the video stream's width, height and rate, the audio stream's rate and channels
# ffmpeg writes 3200-byte packets with multiple payloads, error correction data and padding.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p asf

# name, video options, audio options
make_sample() {
  local name=$1 video=$2 audio=$3
  # shellcheck disable=SC2086
  ffmpeg -y -loglevel error -f lavfi -i testsrc=size=176x144:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 \
    $video $audio -fflags +bitexact -flags:v +bitexact -f asf "asf/${name}.asf"
  ffprobe -v error -show_packets -show_entries packet=stream_index,size,pos,flags -of csv=p=0 \
    "asf/${name}.asf" > "asf/${name}.packets.csv"
  ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate,sample_rate,channels \
    -of json=compact=1 "asf/${name}.asf" > "asf/${name}.json"
}

# MPEG-4 Visual (MP4S) with WMA v2, H.264 (H264) with 16-bit PCM, MPEG-4 Visual with G.711 mu-law.
make_sample mp4s_wmav2 "-c:v mpeg4 -vtag MP4S -g 10 -bf 0 -q:v 8" "-c:a wmav2 -b:a 32k"
make_sample h264_pcm "-c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -g 10 -bf 0 -vtag H264" \
  "-c:a pcm_s16le"
make_sample mp4s_mulaw "-c:v mpeg4 -vtag MP4S -g 10 -bf 0 -q:v 8" "-c:a pcm_mulaw"
