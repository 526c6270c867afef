#!/usr/bin/env bash
# AVI files in tests/data/avi/, 2 s each, with ffprobe's answers beside them:
#   <name>.packets.csv  one line per packet: stream index, size, position, flags (K = key)
#   <name>.json         the video stream's width, height and rate, the audio stream's rate and channels
# ffmpeg writes 'idx1' with offsets relative to 'movi' and sets the index flag.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p avi

# name, video options, audio options
make_sample() {
  local name=$1 video=$2 audio=$3
  # shellcheck disable=SC2086
  ffmpeg -y -loglevel error -f lavfi -i testsrc=size=176x144:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 \
    $video $audio -fflags +bitexact -flags:v +bitexact -f avi "avi/${name}.avi"
  ffprobe -v error -show_packets -show_entries packet=stream_index,size,pos,flags -of csv=p=0 \
    "avi/${name}.avi" > "avi/${name}.packets.csv"
  ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate,sample_rate,channels \
    -of json=compact=1 "avi/${name}.avi" > "avi/${name}.json"
}

# H.264 (handler H264), a key frame every 10 pictures, with 16-bit PCM.
make_sample h264_pcm "-c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -g 10 -bf 0" \
  "-c:a pcm_s16le"
# MPEG-4 Visual with the handlers XVID and DIVX, with G.711 A-law and MP3.
make_sample xvid_alaw "-c:v mpeg4 -vtag XVID -g 10 -bf 0 -q:v 8" "-c:a pcm_alaw"
make_sample divx_mp3 "-c:v mpeg4 -vtag DIVX -g 10 -bf 1 -q:v 8" "-c:a libmp3lame -b:a 32k"
# Motion JPEG with G.711 mu-law.
make_sample mjpeg_mulaw "-c:v mjpeg -q:v 24" "-c:a pcm_mulaw"
