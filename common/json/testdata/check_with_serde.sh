#!/usr/bin/env bash
# Recomputes the expected texts of record_cases.json with the real serde_json (Debian's
# librust-serde-json-dev and librust-serde-derive-dev, built offline with cargo) and prints
# every case where the file and serde_json disagree. A developer tool; the tests don't run it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/.cargo"
cat > "$work/.cargo/config.toml" <<'TOML'
[source.crates-io]
replace-with = "debian"
[source.debian]
directory = "/usr/share/cargo/registry"
[net]
offline = true
TOML
cat > "$work/Cargo.toml" <<'TOML'
[package]
name = "serdecheck"
version = "0.1.0"
edition = "2021"
[dependencies]
serde = { version = "1", features = ["derive"] }
serde_json = "1"
TOML
cp "$here/serde_cases.rs" "$work/src/main.rs"
(cd "$work" && cargo build -q)
"$work/target/debug/serdecheck" "$here/record_cases.json" > "$work/out.json"
python3 - "$here/record_cases.json" "$work/out.json" <<'PY'
import json, sys
ours, theirs = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
for a, b in zip(ours, theirs):
    if a["expected"] != b["expected"]:
        print(repr(a["input"]), "\n  ours :", a["expected"], "\n  serde:", b["expected"])
PY
