#!/usr/bin/env bash
# MP4 files in tests/data/mp4/, 2 s each, with ffprobe's answers beside them:
#   <name>.packets.csv  one line per packet in file order: stream index, size, position, flags (K = key)
#   <name>.frames       the number of pictures ffprobe decodes from the video stream
# ffmpeg writes one 'moov' with 32-bit chunk offsets, the video track first.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p mp4

# name, extra muxer options, video options, audio options ("" for none)
make_sample() {
  local name=$1 movflags=$2 video=$3 audio=$4
  local inputs="-f lavfi -i testsrc=size=176x144:rate=25"
  local maps="-map 0:v"
  if [ -n "$audio" ]; then
    inputs="$inputs -f lavfi -i sine=frequency=440:sample_rate=44100"
    maps="$maps -map 1:a"
  fi
  # shellcheck disable=SC2086
  ffmpeg -y -loglevel error $inputs -t 2 $maps $video $audio $movflags \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -f mp4 "mp4/${name}.mp4"
  ffprobe -v error -show_packets -show_entries packet=stream_index,size,pos,flags -of csv=p=0 \
    "mp4/${name}.mp4" | cut -d, -f1-4 | grep -v "^$" | sort -t, -k3,3n > "mp4/${name}.packets.csv"
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 \
    "mp4/${name}.mp4" > "mp4/${name}.frames"
}

h264="-c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -g 10 -bf 0"
aac="-c:a aac -b:a 32k -ac 2"
# H.264 + AAC with the movie box after the media data, and before it.
make_sample h264_aac "" "$h264" "$aac"
make_sample h264_aac_faststart "-movflags +faststart" "$h264" "$aac"
# MPEG-4 Visual + AAC: the configuration headers come from the 'esds' of the sample entry.
make_sample mpeg4_aac "" "-c:v mpeg4 -g 10 -bf 0 -q:v 8" "$aac"
# Video only, H.264 with B frames.
make_sample h264_only "" "-c:v libx264 -preset veryfast -profile:v main -pix_fmt yuv420p -g 12 -bf 2" ""
