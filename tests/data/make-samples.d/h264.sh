#!/usr/bin/env bash
# Small H.264 Annex B samples for the H.264 header parser, made with ffmpeg's
# libx264, each with ffprobe's answer beside it:
#   <name>.h264              the stream, an access unit delimiter before every picture
#   <name>.h264.probe.json   ffprobe: width, height, frame rates, profile, field order
#   <name>.h264.timing.txt   the VUI timing of its SPS as ffmpeg's trace_headers reads it
#                            (num_units_in_tick and time_scale lines; empty without timing)
# Run from tests/data (make-samples.sh does).
set -euo pipefail
mkdir -p h264
cd h264

FFMPEG=(ffmpeg -y -v error -nostdin)

# encode <name> <size> <rate> <frames> <ffmpeg video options...>
encode() {
  local name=$1 size=$2 rate=$3 frames=$4
  shift 4
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=${size}:rate=${rate}" -frames:v "$frames" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$@" \
    -bsf:v h264_metadata=aud=insert -f h264 "$name.h264"
}

# Rewrites every SPS of a stream without its VUI (vui_parameters_present_flag 0),
# so the stream carries no timing information. Handles SPS without scaling matrices.
strip_vui() {
  python3 - "$1" <<'PY'
import re, sys
path = sys.argv[1]
data = open(path, "rb").read()

def unescape(b):
    return re.sub(b"\x00\x00\x03", b"\x00\x00", b)

def escape(b):
    out, zeros = bytearray(), 0
    for x in b:
        if zeros >= 2 and x <= 3:
            out.append(3)
            zeros = 0
        out.append(x)
        zeros = zeros + 1 if x == 0 else 0
    return bytes(out)

class Bits:
    def __init__(self, b):
        self.s = "".join(f"{x:08b}" for x in b)
        self.p = 0
    def u(self, n):
        v = int(self.s[self.p:self.p + n], 2) if n else 0
        self.p += n
        return v
    def ue(self):
        z = 0
        while self.s[self.p] == "0":
            z += 1
            self.p += 1
        self.p += 1
        return (1 << z) - 1 + self.u(z)
    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)

def strip(rbsp):
    r = Bits(rbsp)
    profile = r.u(8); r.u(16); r.ue()
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        if r.ue() == 3: r.u(1)
        r.ue(); r.ue(); r.u(1)
        assert r.u(1) == 0, "scaling matrices are not handled"
    r.ue()
    poc = r.ue()
    if poc == 0:
        r.ue()
    elif poc == 1:
        r.u(1); r.se(); r.se()
        for _ in range(r.ue()): r.se()
    r.ue(); r.u(1); r.ue(); r.ue()
    if r.u(1) == 0: r.u(1)
    r.u(1)
    if r.u(1):
        for _ in range(4): r.ue()
    bits = r.s[:r.p] + "0" + "1"
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

starts = [m.start() for m in re.finditer(b"\x00\x00\x01", data)]
out = bytearray(data[:starts[0] + 3])
for i, s in enumerate(starts):
    end = starts[i + 1] if i + 1 < len(starts) else len(data)
    nal = data[s + 3:end]
    tail = b""
    if i + 1 < len(starts) and nal.endswith(b"\x00"):
        nal, tail = nal[:-1], b"\x00"
    if nal and nal[0] & 0x1F == 7:
        nal = nal[:1] + escape(strip(unescape(nal[1:])))
    out += nal + tail
    if i + 1 < len(starts):
        out += b"\x00\x00\x01"
open(path, "wb").write(bytes(out))
PY
}

answer() {
  local name=$1
  ffprobe -v error -select_streams v:0 \
    -show_entries stream=width,height,r_frame_rate,avg_frame_rate,profile,field_order \
    -of json "$name.h264" > "$name.h264.probe.json"
  # First SPS only: the samples carry the same SPS before every IDR picture.
  ffmpeg -v info -nostdin -i "$name.h264" -c:v copy -bsf:v trace_headers -f null - 2>&1 |
    sed -n 's/.*\] [0-9]* *\(num_units_in_tick\|time_scale\) .* = \([0-9]*\)$/\1 \2/p' |
    head -n 2 > "$name.h264.timing.txt"
}

# Baseline, CAVLC, progressive, 25 fps, two IDR pictures.
encode baseline_352x288_25fps 352x288 25 8 -profile:v baseline -crf 30 -g 4 -keyint_min 4 -sc_threshold 0
answer baseline_352x288_25fps

# Main, CABAC, B pictures with implicit bi-prediction and explicit P weights, 29.97 fps.
# B pyramids give reference list modifications and memory management operations.
encode main_1280x720_cabac_30000_1001 1280x720 30000/1001 12 -profile:v main -crf 34 -g 6 -bf 3 \
  -x264-params weightb=1:weightp=2:b-pyramid=normal:ref=3
answer main_1280x720_cabac_30000_1001

# High, 1920x1080 coded as 1088 rows, JVT scaling matrices, 8x8 transform, weighted P, 25 fps.
encode high_1920x1080_cqm 1920x1080 25 6 -profile:v high -crf 38 -g 3 -keyint_min 3 -sc_threshold 0 -bf 1 \
  -x264-params cqm=jvt:8x8dct=1:weightp=2:weightb=1:ref=3
answer high_1920x1080_cqm

# High, interlaced MBAFF, top field first, 720x576 at 25 fps.
encode high_720x576_mbaff_tff 720x576 25 6 -profile:v high -crf 32 -g 3 -keyint_min 3 -sc_threshold 0 \
  -flags +ildct+ilme -x264-params interlaced=1:tff=1
answer high_720x576_mbaff_tff

# High, progressive pictures signalled as interlaced (frame_mbs_only_flag 0, field crop units), 1280x720.
encode high_1280x720_fake_interlaced 1280x720 25 6 -profile:v high -crf 36 -g 3 -keyint_min 3 -sc_threshold 0 \
  -x264-params fake-interlaced=1:pic-struct=1
answer high_1280x720_fake_interlaced

# Main, CAVLC, an odd size cropped on the right and bottom, and no VUI at all.
encode main_642x362_cavlc_novui 642x362 25 6 -profile:v main -coder 0 -crf 30 -g 3 -keyint_min 3 -sc_threshold 0 -bf 0
strip_vui main_642x362_cavlc_novui.h264
answer main_642x362_cavlc_novui
