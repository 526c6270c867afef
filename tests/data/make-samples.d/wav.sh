#!/usr/bin/env bash
# WAV files in tests/data/wav/, each under 100 KB, with ffprobe's answers beside them:
#   <name>.json         stream codec_name, sample_rate, channels, block_align, bits_per_sample
#   <name>.packets.csv  one line per packet: size, position, flags; together the packets
#                       cover exactly the bytes of the data chunk
# -fflags +bitexact keeps the encoder's name out of the header (no LIST chunk),
# so the files do not change with the ffmpeg version.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p wav

# name, sample rate, channels, duration (s), codec
make_sample() {
  local name=$1 rate=$2 channels=$3 duration=$4 codec=$5
  ffmpeg -y -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=${rate}" -t "$duration" \
    -ac "$channels" -c:a "$codec" -fflags +bitexact -flags:a +bitexact -f wav "wav/${name}.wav"
  ffprobe -v error -select_streams a:0 \
    -show_entries stream=codec_name,sample_rate,channels,block_align,bits_per_sample \
    -of json=compact=1 "wav/${name}.wav" > "wav/${name}.json"
  ffprobe -v error -show_packets -show_entries packet=pos,size,flags -of csv=p=0 \
    "wav/${name}.wav" > "wav/${name}.packets.csv"
}

# 16-bit stereo PCM at 44.1 kHz: 4096-byte records and a shorter last one.
make_sample pcm_s16_44100_stereo 44100 2 0.25 pcm_s16le
# 8-bit mono PCM at 8 kHz.
make_sample pcm_u8_8000_mono 8000 1 0.6 pcm_u8
# IMA ADPCM: one record per block of blockAlign bytes.
make_sample ima_adpcm_22050_mono 22050 1 1 adpcm_ima_wav
make_sample ima_adpcm_44100_stereo 44100 2 0.5 adpcm_ima_wav
