#!/usr/bin/env bash
# Builds the libFuzzer targets of the foreign readers, of the KEL/DUN container, of Hatch's binding
# of the 7-Zip library and of the stub programs' parsing with clang in their own build folder and
# runs each for a short time on small archives made here. Any crash, sanitizer report or write
# outside the destination fails the script. BRAMBLE_FUZZ_SECONDS (15) is each target's time,
# BRAMBLE_FUZZ_JOBS (every core) the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BRAMBLE_FUZZ_BUILD:-$root/build/fuzz}
seconds=${BRAMBLE_FUZZ_SECONDS:-15}

if ! command -v clang++ >/dev/null; then
  echo "fuzz-smoke: clang++ is not installed; skipped" >&2
  exit 0
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
  -DBRAMBLE_FUZZ=ON -DBRAMBLE_SANITIZE=ON -DBRAMBLE_WERROR=OFF \
  -DBRAMBLE_GUI=OFF -DBRAMBLE_TESTS=OFF -DBRAMBLE_BENCH=OFF >/dev/null
mapfile -t targets < <(cmake --build "$build" --target help | grep -o '^[^ :]*fuzz_[A-Za-z0-9_]*' | sed 's/^.*\(fuzz_\)/\1/' | sort -u)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets" >&2
  exit 1
fi
cmake --build "$build" --target "${targets[@]}" bramble-cli stub_files -j "${BRAMBLE_FUZZ_JOBS:-$(nproc)}"

# Seeds: one small archive of every kind, made with the real tools where they are installed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/sub" "$work/seeds"
printf 'hello world\n' >"$work/files/a.txt"
seq 1 400 >"$work/files/nums.txt"
printf 'x\n' >"$work/files/sub/b.txt"
(
  cd "$work/files"
  s=$work/seeds
  tar --format=gnu -cf "$s/s.tar" a.txt sub "$(printf 'n%.0s' {1..120}).txt" 2>/dev/null ||
    tar -cf "$s/s.tar" a.txt sub
  tar --format=pax -cf "$s/pax.tar" a.txt sub
  gzip -c nums.txt >"$s/s.gz"
  cat "$s/s.gz" "$s/s.gz" >"$s/multi.gz"
  gzip -c "$s/s.tar" >"$s/s.tgz"
  command -v arj >/dev/null && arj a "$s/s.arj" a.txt nums.txt >/dev/null 2>&1 || true
  command -v arj >/dev/null && arj a -m4 -gpassword "$s/g4.arj" a.txt nums.txt >/dev/null 2>&1 || true
  command -v arc >/dev/null && arc a "$s/s.arc" a.txt nums.txt >/dev/null 2>&1 || true
  # A skewed byte distribution: arc squeezes it.
  awk 'BEGIN{srand(3); for(i=0;i<3000;i++){r=rand(); printf "%s", (r<.5?"a":r<.75?"b":r<.9?"c":"d")}}' >skew.txt
  command -v arc >/dev/null && arc a "$s/sq.arc" skew.txt >/dev/null 2>&1 || true
  command -v gcab >/dev/null && gcab -c -z "$s/s.cab" a.txt nums.txt >/dev/null 2>&1 || true
  if command -v jlha >/dev/null; then
    timeout 60 jlha c1 "$s/s1.lzh" a.txt nums.txt >/dev/null 2>&1 || true
    timeout 60 jlha c2 "$s/s2.lzh" a.txt nums.txt >/dev/null 2>&1 || true
    timeout 60 jlha c1o7 "$s/s7.lzh" a.txt nums.txt >/dev/null 2>&1 || true
  fi
  command -v zip >/dev/null && zip -q "$s/s.zip" a.txt nums.txt sub/b.txt || true
  # Every decompression layer, over a TAR and over a single file; several members or frames.
  l=$work/layers
  mkdir -p "$l"
  tar -cf "$l/t.tar" a.txt nums.txt sub
  command -v pigz >/dev/null && pigz -c nums.txt >"$l/p.gz" || true
  gzip -c "$l/t.tar" >"$l/t.tar.gz"
  cp "$s/multi.gz" "$l/multi.gz"
  bzip2 -c "$l/t.tar" >"$l/t.tar.bz2" && bzip2 -c nums.txt >"$l/n.bz2" || true
  xz -T0 --block-size=4KiB -c "$l/t.tar" >"$l/t.tar.xz" && xz -c nums.txt >"$l/n.xz" || true
  xz --format=lzma -c "$l/t.tar" >"$l/t.tar.lzma" && xz --format=lzma -c nums.txt >"$l/n.lzma" || true
  command -v lzip >/dev/null && lzip -c "$l/t.tar" >"$l/t.tar.lz" && lzip -c nums.txt >"$l/n.lz" || true
  if command -v zstd >/dev/null; then
    zstd -q -c "$l/t.tar" >"$l/t.tar.zst"
    zstd -q -c nums.txt >"$l/n.zst" && zstd -q -c a.txt >>"$l/n.zst"
  fi
  command -v lz4 >/dev/null && lz4 -q -c "$l/t.tar" >"$l/t.tar.lz4" && lz4 -q -B4 -c nums.txt >"$l/n.lz4" &&
    lz4 -l -q -c nums.txt >"$l/legacy.lz4" && lz4 -q -c a.txt >>"$l/legacy.lz4" || true
  command -v compress >/dev/null && compress -c "$l/t.tar" >"$l/t.tar.Z" && compress -b 9 -c nums.txt >"$l/n.Z" || true
  cp "$l"/t.tar.* "$s"/ 2>/dev/null || true
  # 7z archives for Hatch's binding: plain, solid PPMd, encrypted data, encrypted names, a link.
  if command -v 7z >/dev/null; then
    ln -sf a.txt link.txt
    7z a -snl "$s/s.7z" a.txt nums.txt sub link.txt >/dev/null 2>&1 || true
    7z a -m0=PPMd -ms=on "$s/ppmd.7z" a.txt nums.txt >/dev/null 2>&1 || true
    7z a -ppassword "$s/enc.7z" a.txt nums.txt >/dev/null 2>&1 || true
    7z a -ppassword -mhe=on "$s/names.7z" a.txt sub >/dev/null 2>&1 || true
    rm -f link.txt
    # ZIP entries for the libraries' decoders and WinZip AES (the harness answers "password").
    for m in BZip2 LZMA PPMd; do 7z a -bd -tzip -mm=$m "$s/m-$m.zip" a.txt nums.txt >/dev/null 2>&1 || true; done
    7z a -bd -tzip -mem=AES256 -ppassword "$s/aes.zip" a.txt nums.txt >/dev/null 2>&1 || true
  fi
  # The kinds read through libarchive: cpio of each header form, ar, ISO 9660, xar, a Debian package.
  if command -v cpio >/dev/null; then
    printf 'a.txt\nnums.txt\nsub\nsub/b.txt\n' | cpio -o -H newc >"$s/s.cpio" 2>/dev/null || true
    printf 'a.txt\nsub/b.txt\n' | cpio -o -H odc >"$s/odc.cpio" 2>/dev/null || true
  fi
  command -v ar >/dev/null && ar rc "$s/s.a" a.txt nums.txt 2>/dev/null || true
  command -v xorriso >/dev/null && xorriso -as mkisofs -quiet -R -J -o "$s/s.iso" a.txt sub >/dev/null 2>&1 || true
  command -v bsdtar >/dev/null && bsdtar -cf "$s/s.xar" --format xar a.txt sub 2>/dev/null || true
  if command -v dpkg-deb >/dev/null; then
    mkdir -p pkg/DEBIAN pkg/usr/share/s && cp a.txt pkg/usr/share/s/ &&
      printf 'Package: s\nVersion: 1\nArchitecture: all\nMaintainer: s <s@example.org>\nDescription: s\n' \
        >pkg/DEBIAN/control && dpkg-deb --build pkg "$s/s.deb" >/dev/null 2>&1 || true
    rm -rf pkg
  fi
  # KEL and DUN archives made by bramble-cli itself: with a comment, a folder, an empty file.
  cli=$build/bin/bramble-cli
  : >empty.txt
  "$cli" create "$s/s.kel" --comment 'seed *comment*' a.txt nums.txt sub >/dev/null 2>&1 || true
  "$cli" create "$s/s.dun" --level Best a.txt sub empty.txt >/dev/null 2>&1 || true
  "$cli" create "$s/one.dun" --level 'No Compress' a.txt >/dev/null 2>&1 || true
  # A self-extracting program (the stub and its archive) and a protected archive for the stubs.
  "$cli" create "$s/vav.dun" --vav a.txt sub >/dev/null 2>&1 || true
  printf 'password\n' >pw.txt
  "$cli" create "$s/pw.kel" --password-file pw.txt a.txt >/dev/null 2>&1 || true
  # RAR 2.9 block headers: marker, main header, one stored file.
  printf 'Rar!\x1a\x07\x00\x00\x00\x73\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00' >"$s/s.rar"
  printf '\x00\x00\x74\x00\x80\x25\x00\x05\x00\x00\x00\x05\x00\x00\x00\x03\x00\x00\x00\x00\x4a\x6b\x2e\x5a\x14\x30\x05\x00\x20\x00\x00\x00a.txthello' >>"$s/s.rar"
)

status=0
for target in "${targets[@]}"; do
  kind=${target#fuzz_}
  corpus="$work/corpus-$kind"
  mkdir -p "$corpus"
  case "$kind" in
    gzip) cp "$work"/seeds/*.gz "$work"/seeds/*.tgz "$corpus"/ ;;
    lzh) cp "$work"/seeds/*.lzh "$corpus"/ 2>/dev/null || true ;;
    tar|arj|arc|cab|rar|zip) cp "$work"/seeds/*."$kind" "$corpus"/ 2>/dev/null || true ;;
    own) cp "$work"/seeds/*.kel "$work"/seeds/*.dun "$corpus"/ 2>/dev/null || true ;;
    compressed) cp "$work"/layers/*.* "$corpus"/ 2>/dev/null || true ;;
    layer_gzip|parallel_inflate) cp "$work"/layers/*.gz "$corpus"/ 2>/dev/null || true ;;
    layer_bzip2) cp "$work"/layers/*.bz2 "$corpus"/ 2>/dev/null || true ;;
    layer_xz) cp "$work"/layers/*.xz "$corpus"/ 2>/dev/null || true ;;
    layer_lzma) cp "$work"/layers/*.lzma "$corpus"/ 2>/dev/null || true ;;
    layer_lzip) cp "$work"/layers/*.lz "$corpus"/ 2>/dev/null || true ;;
    layer_zstd) cp "$work"/layers/*.zst "$corpus"/ 2>/dev/null || true ;;
    layer_lz4) cp "$work"/layers/*.lz4 "$corpus"/ 2>/dev/null || true ;;
    layer_compress) cp "$work"/layers/*.Z "$corpus"/ 2>/dev/null || true ;;
    stub) cp "$work"/seeds/*.kel "$work"/seeds/*.dun "$work"/seeds/*.exe "$corpus"/ 2>/dev/null || true ;;
    hatch) cp "$work"/seeds/*.7z "$corpus"/ 2>/dev/null || true ;;
    library) cp "$work"/seeds/*.cpio "$work"/seeds/*.a "$work"/seeds/*.iso "$work"/seeds/*.xar "$work"/seeds/*.deb \
      "$corpus"/ 2>/dev/null || true ;;
    *) cp "$work"/seeds/* "$corpus"/ ;;
  esac
  # The 7-Zip library reserves what a header's dictionary size asks for (up to 4 GiB) before it
  # finds the data too short: address space it never touches, so only the resident limit applies.
  extra=()
  if [ "$kind" = hatch ]; then extra=(-malloc_limit_mb=5000); fi
  echo "fuzz-smoke: $target for ${seconds}s ($(ls "$corpus" | wc -l) seeds)"
  # The targets' scratch folders go under $work, which the trap removes, also after a crash.
  if ! TMPDIR="$work" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/bin/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "${extra[@]}" -print_final_stats=0 \
      -artifact_prefix="$build/$target-" "$corpus" >"$work/$target.log" 2>&1; then
    echo "fuzz-smoke: $target FAILED" >&2
    tail -40 "$work/$target.log" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "fuzz-smoke: all targets ran clean"
exit "$status"
