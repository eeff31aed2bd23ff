#!/bin/sh
# Makes a signing key pair for manifests in DIR: DIR/game.pem (private, PEM; keep it out of the
# repository) and DIR/game.public.der (public, DER), which ships beside game.qvmanifest.
#   qvkeys.sh DIR [NAME] [BITS]
# qvarchive.py build --private-key DIR/game.pem signs with it: an RSA PKCS#1 v1.5 signature
# over the raw digest of the manifest data (openssl pkeyutl -sign -pkeyopt rsa_padding_mode:pkcs1).
set -eu
dir=$1
name=${2:-game}
bits=${3:-2048}
mkdir -p "$dir"
openssl genrsa -out "$dir/$name.pem" "$bits" 2>/dev/null
openssl rsa -in "$dir/$name.pem" -pubout -outform DER -out "$dir/$name.public.der" 2>/dev/null
