#!/usr/bin/env bash
# The seams, checked in the tree and in the built programs:
# - no header that the logic includes names a type or function of FFmpeg or
#   libpulse (those stay in the backends: recorder/pulse, recorder/ffmpeg,
#   common/ffmpeg, common/x11, common/atspi; zem-encode is FFmpeg pipelines
#   through and through, with no seam, as FFmpeg runs wherever it does);
# - no header of zem-fnkey's logic or of the recorder's names X, AT-SPI or
#   GLib (they stay in fnkey/x11, fnkey/portal and recorder/clicks/x11);
# - the logic's tests against the simulated platform, and the programs,
#   are not linked with the libraries their seams keep out.
# Usage: scripts/check-seams.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=${1:?usage: check-seams.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: check-seams.sh SOURCE_DIR BUILD_DIR}
failed=0

headers=$(cd "$src" && find common recorder encoder fnkey -name '*.h' \
  -not -path 'common/ffmpeg/*' -not -path 'common/x11/*' -not -path 'common/atspi/*' -not -path 'recorder/pulse/*' -not -path 'recorder/ffmpeg/*' \
  -not -path 'encoder/*' -not -path 'fnkey/x11/*' -not -path 'fnkey/portal/*' -not -path 'recorder/clicks/x11/*' -not -path '*/tests/*' | sort)
for header in $headers; do
  if hits=$(grep -nE '\b(AV(Format|Codec|Frame|Packet|Stream|Rational|Dictionary|PixelFormat|Buffer|IO|AudioFifo|SampleFormat|ChannelLayout|MediaType|Output|Input)[A-Za-z]*|Sws[A-Z][A-Za-z]*|SwrContext|av_[a-z_]+|avcodec_[a-z_]+|avformat_[a-z_]+|sws_[a-z_]+|swr_[a-z_]+|pa_[a-z_]+|xcb_[a-z_]+|Display\b|KeySym|[Aa]tspi[A-Za-z_]*|G[A-Z][a-z]+[A-Za-z]*)\b|<(libav|libsw|pulse/|xcb/|X11/|atspi/|glib|gio/)' \
    "$src/$header"); then
    echo "seam: $header names a platform library:"
    echo "$hits" | sed 's/^/  /'
    failed=1
  fi
done

# needed BINARY PATTERN...: the shared objects BINARY asks for match none of
# the patterns.
checked=0
needed() {
  checked=$((checked + 1))
  local binary=$build/$1
  shift
  if [ ! -e "$binary" ]; then
    echo "seam: $binary was not built"
    failed=1
    return
  fi
  local libs
  libs=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for pattern in "$@"; do
    if echo "$libs" | grep -qE "$pattern"; then
      echo "seam: $1 links $(echo "$libs" | grep -E "$pattern" | paste -sd' ')"
      failed=1
    fi
  done
}
needed bin/recorder_tests '^libpulse' '^libav' '^libsw' '^libxcb' '^libatspi' '^libglib'
needed bin/clicks_tests '^libpulse' '^libav' '^libsw' '^libxcb' '^libX' '^libatspi' '^libglib' '^libgio'
needed bin/common_tests '^libpulse' '^libav' '^libsw'
needed bin/zem-recorder '^libav' '^libsw' '^libxcb' '^libX' '^libatspi' '^libglib' '^libgio'
needed bin/encoder_tests '^libpulse'
needed bin/zem-encode '^libpulse'
needed bin/fnkey_tests '^libX' '^libxcb' '^libpulse' '^libav' '^libglib' '^libgio' '^libatspi'
needed bin/zem-fnkey '^libpulse' '^libav' '^libsw'

# The addons: the headers of their logic and of the passkeys' TPM
# authenticator name no XCB, OpenSSL, libcbor, tpm2-tss or GLib; only the
# passkeys' authenticators (the TPM's and the simulated one) link OpenSSL
# and libcbor, only the TPM's links tpm2-tss and GIO, only the X11 glass
# links XCB.
addon_headers=$(cd "$src" && find passkeys glass -name '*.h' -not -path 'glass/x11/*' -not -path '*/sim/*' | sort)
for header in $addon_headers; do
  if hits=$(grep -nE '\b(xcb_[a-z_]+|EVP_[A-Za-z_]+|cbor_[a-z_]+|Esys_[A-Za-z_]+|ESYS_[A-Z_]+|TSS2_[A-Z_]+|TPM2B?_[A-Z_]+|TPM[ST]_[A-Z_]+|g_[a-z_]+|G[A-Z][a-z]+[A-Za-z]*)\b|<(xcb/|openssl/|cbor|tss2/|glib|gio/)' "$src/$header"); then
    echo "seam: $header names a platform library:"
    echo "$hits" | sed 's/^/  /'
    failed=1
  fi
done
needed lib/zem_passkeys.node '^libxcb'
needed lib/zem_passkeys_sim.node '^libtss2' '^libgio' '^libglib' '^libxcb'
needed lib/zem_glass.node '^libcrypto' '^libcbor' '^libtss2' '^libgio'
needed lib/zem_glass_sim.node '^libxcb'

if [ "$failed" = 0 ]; then echo "seams hold: $(echo "$headers" | wc -w) headers, $checked binaries"; fi
exit "$failed"
