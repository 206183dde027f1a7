#!/usr/bin/env bash
# The passkeys' TPM authenticator on swtpm, with the mocked polkit authority
# answering at once (test_support/passkey_services.sh): registration and
# assertion times, and the share of each spent in the TPM, from a release
# build in build-bench-passkeys/.
# Usage: bench/passkeys_bench.sh [rounds (default 200)]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -G Ninja -S . -B build-bench-passkeys -DCMAKE_BUILD_TYPE=Release -DZEM_TESTS=OFF >/dev/null
cmake --build build-bench-passkeys --target passkeys_bench >/dev/null
services=$(mktemp -d /tmp/zem-pk-bench-XXXXXX)
trap 'bash test_support/passkey_services.sh stop "$services/s"; rm -rf "$services"' EXIT
bash test_support/passkey_services.sh start "$services/s"
bash test_support/passkey_services.sh polkit "$services/s" SetVerification '"verified"' >/dev/null
env $(cat "$services/s/env") XDG_DATA_HOME="$services/data" TSS2_LOG=all+none \
  build-bench-passkeys/bin/passkeys_bench "${1:-200}"
