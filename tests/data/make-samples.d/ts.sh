#!/usr/bin/env bash
# Small MPEG-2 transport streams made by ffmpeg's muxer, each with ffprobe's answer:
#   <name>.ts               the stream
#   <name>.packets.csv      ffprobe: codec_type,size,pos,flags (K = key) of every packet
#   <name>.video.txt        ffprobe: codec, size and frame rates of the video stream (key=value)
# Run from tests/data (make-samples.sh does).
set -euo pipefail
mkdir -p ts
cd ts

FFMPEG=(ffmpeg -y -v error -nostdin)
VIDEO=(-f lavfi -i "testsrc=size=352x288:rate=25" -t 3)
AUDIO=(-f lavfi -i "sine=frequency=440:sample_rate=48000" -t 3)
H264=(-c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -crf 32 -g 25 -keyint_min 25
  -sc_threshold 0 -bf 0)

answer() {
  # Side data lines (the MPEG-TS stream id) are left out.
  ffprobe -v error -show_packets -show_entries packet=codec_type,size,pos,flags -of csv=p=0 "$1.ts" |
    awk -F, '$1 == "video" || $1 == "audio" { print $1 "," $2 "," $3 "," $4 }' > "$1.packets.csv"
  ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate,avg_frame_rate \
    -of default=nw=1 "$1.ts" > "$1.video.txt"
}

# H.264 with MPEG-1 Layer II audio (PMT stream types 0x1B and 0x03).
"${FFMPEG[@]}" "${VIDEO[@]}" "${AUDIO[@]}" "${H264[@]}" -c:a mp2 -b:a 64k -ac 1 -f mpegts h264_mp2.ts
answer h264_mp2

# H.264 with AAC audio (stream type 0x0F).
"${FFMPEG[@]}" "${VIDEO[@]}" "${AUDIO[@]}" "${H264[@]}" -c:a aac -b:a 48k -ac 1 -f mpegts h264_aac.ts
answer h264_aac

# MPEG-4 Visual (stream type 0x10), no B pictures, a key frame every 25 pictures.
"${FFMPEG[@]}" "${VIDEO[@]}" -c:v mpeg4 -q:v 12 -g 25 -bf 0 -f mpegts mpeg4.ts
answer mpeg4
