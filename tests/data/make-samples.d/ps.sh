#!/usr/bin/env bash
# Small MPEG program streams made by ffmpeg's muxers, each with ffprobe's answer.
# ffmpeg writes no program stream map, so these carry no video a PSM names; the
# writer-made streams of the tests (tests/support/ps_writer.h) cover the map.
#   <name>.<ext>            the stream
#   <name>.packets.csv      ffprobe: codec_type,size,pos,flags (K = key) of every packet
#   <name>.video.txt        ffprobe: codec, size and frame rates of the video stream (key=value)
# Run from tests/data (make-samples.sh does).
set -euo pipefail
mkdir -p ps
cd ps

FFMPEG=(ffmpeg -y -v error -nostdin)
VIDEO=(-f lavfi -i "testsrc=size=352x288:rate=25" -t 3)
AUDIO=(-f lavfi -i "sine=frequency=440:sample_rate=48000" -t 3)

answer() {
  # Side data lines (the MPEG-TS stream id) are left out.
  ffprobe -v error -show_packets -show_entries packet=codec_type,size,pos,flags -of csv=p=0 "$1.$2" |
    awk -F, '$1 == "video" || $1 == "audio" { print $1 "," $2 "," $3 "," $4 }' > "$1.packets.csv"
  ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate,avg_frame_rate \
    -of default=nw=1 "$1.$2" > "$1.video.txt"
}

# MPEG-2 program stream (DVD-style packs of 2048 bytes): H.264 and MPEG-1 Layer II audio.
"${FFMPEG[@]}" "${VIDEO[@]}" "${AUDIO[@]}" -c:v libx264 -preset veryfast -profile:v baseline \
  -pix_fmt yuv420p -crf 32 -g 25 -bf 0 -c:a mp2 -b:a 64k -ac 1 -f vob h264_mp2.vob
answer h264_mp2 vob

# MPEG-1 system stream: MPEG-4 Visual and MPEG-1 Layer II audio.
"${FFMPEG[@]}" "${VIDEO[@]}" "${AUDIO[@]}" -c:v mpeg4 -q:v 12 -g 25 -bf 0 -c:a mp2 -b:a 64k -ac 1 \
  -f mpeg mpeg4_mp2.mpg
answer mpeg4_mp2 mpg
