# shellcheck shell=bash
# The seed of a random stream, as seeds.derive_seed gives it: 1 + (the first 8 bytes of
# SHA-256 of "part:part:...", big-endian) mod (2^31 - 1). Sourced by run_chunk.sh.
derive_seed() {
  local IFS=: digest high low modulus=2147483647
  digest=$(printf '%s' "$*" | sha256sum)
  high=$((16#${digest:0:8})) low=$((16#${digest:8:8}))
  # high * 2^32 + low, reduced without leaving 64 bits: 2^32 mod (2^31 - 1) is 2.
  echo $((1 + ((high % modulus) * 2 + low) % modulus))
}
